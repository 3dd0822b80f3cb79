; The installer of the Windows saver, built by the quorvel-installer target
; (Installer.cmake), which defines VERSION, OUTFILE, STAGE (the package's
; install folder), ICON, FILES (Installer-files.nsh, the lists of what goes
; into the install folder and comes out again), MAX_INSTDIR (the longest
; install folder whose files the saver can still name), LICENSE_TEXT (the
; licence page's text), SIDE_PICTURE and HEADER_PICTURE (drawn by
; quorvel-themegen).
;
; Pages: welcome (with the version), licence, install folder, progress and
; finish, where a check box makes Quorvel the current screen saver: checked
; unless the user has another one. A silent install (/S) shows none of them
; and leaves the current screen saver alone.
;
; quorvel.scr goes into the system folder 32-bit programs see, as
; "Quorvel!.scr" (this is a 32-bit installer: $SYSDIR is SysWOW64 on 64-bit
; Windows, and its registry writes land in the 32-bit view the saver reads).
; Everything else goes into the install folder, which every user may write:
; the saver keeps its settings file there.
Unicode true
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "WinMessages.nsh"
!include "${FILES}"

!define PRODUCT "Quorvel! Screen Saver"
!define SAVER_FILE "Quorvel!.scr"
!define SETTINGS_FILE "Quorvel! Screen Saver Configuration.CFG"
!define APP_PATHS_KEY "Software\Microsoft\Windows\CurrentVersion\App Paths\${SAVER_FILE}"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Quorvel"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
BrandingText "${PRODUCT} ${VERSION}"
; The default install folder is the folder of data for all users
; (ProgramData), set in .onInit once the installer works for all users.
InstallDir ""
InstallDirRegKey HKLM "${APP_PATHS_KEY}" "Path"
ShowInstDetails show
ShowUninstDetails show
VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "CompanyName" "Quorvel"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} ${VERSION} setup"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright (c) 2026 The Quorvel developers (MIT licence)"

; The pages' looks: our own icon, side picture and header.
!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_WELCOMEFINISHPAGE_BITMAP "${SIDE_PICTURE}"
!define MUI_UNWELCOMEFINISHPAGE_BITMAP "${SIDE_PICTURE}"
!define MUI_HEADERIMAGE
!define MUI_HEADERIMAGE_RIGHT
!define MUI_HEADERIMAGE_BITMAP "${HEADER_PICTURE}"
!define MUI_HEADERIMAGE_UNBITMAP "${HEADER_PICTURE}"
; Drawn for the header's size: shown as it is.
!define MUI_HEADERIMAGE_BITMAP_NOSTRETCH
!define MUI_HEADERIMAGE_UNBITMAP_NOSTRETCH
!define MUI_ABORTWARNING

!define MUI_WELCOMEPAGE_TITLE "Welcome to ${PRODUCT} ${VERSION}"
!define MUI_WELCOMEPAGE_TEXT "This will install ${PRODUCT} ${VERSION}: a world of bugs with a genetic code that eat, court, mate and evolve among plants, as your screen saver.$\r$\n$\r$\nThe saver goes into the system folder; its themes, help page and settings into a folder every user of this computer may write.$\r$\n$\r$\nClick Next to continue."
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_LICENSE "${LICENSE_TEXT}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
; The current screen saver: the user's choice, made on the finish page.
!define MUI_FINISHPAGE_TITLE "${PRODUCT} ${VERSION} is installed"
!define MUI_FINISHPAGE_TEXT "Choose $\"${PRODUCT}$\" in the screen saver settings at any time; its Settings button sets the mutation rate, the populations, the theme and more."
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "Make it the current screen saver"
!define MUI_FINISHPAGE_RUN_FUNCTION MakeCurrentSaver
!define MUI_PAGE_CUSTOMFUNCTION_SHOW FinishPageShow
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Function .onInit
  SetShellVarContext all
  ${If} $INSTDIR == ""
    StrCpy $INSTDIR "$APPDATA\Quorvel"
  ${EndIf}
FunctionEnd

; A folder too long for the saver to name the pictures in it is refused: the
; Next button stays off on the folder page, and a silent install ends with
; exit code 2, installing nothing.
Function .onVerifyInstDir
  StrLen $0 $INSTDIR
  ${If} $0 > ${MAX_INSTDIR}
    Abort
  ${EndIf}
FunctionEnd

Function un.onInit
  SetShellVarContext all
FunctionEnd

; The box starts checked unless the user has chosen another screen saver.
Function FinishPageShow
  ReadRegStr $0 HKCU "Control Panel\Desktop" "SCRNSAVE.EXE"
  ${If} $0 != ""
  ${AndIf} $0 != "$SYSDIR\${SAVER_FILE}"
    SendMessage $mui.FinishPage.Run ${BM_SETCHECK} ${BST_UNCHECKED} 0
  ${EndIf}
FunctionEnd

Function MakeCurrentSaver
  WriteRegStr HKCU "Control Panel\Desktop" "SCRNSAVE.EXE" "$SYSDIR\${SAVER_FILE}"
  WriteRegStr HKCU "Control Panel\Desktop" "ScreenSaveActive" "1"
FunctionEnd

Section "Quorvel! Screen Saver" SecSaver
  SectionIn RO
  StrLen $0 $INSTDIR
  ${If} $0 > ${MAX_INSTDIR}
    MessageBox MB_OK|MB_ICONSTOP "The folder $INSTDIR is too long: the saver names its pictures by paths of at most 255 characters, so its folder may have at most ${MAX_INSTDIR}. Choose a shorter one." /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}
  SetOverwrite on
  ; The saver, under the name the system lists it by.
  SetOutPath "$SYSDIR"
  File "/oname=${SAVER_FILE}" "${STAGE}/quorvel.scr"

  SetOutPath "$INSTDIR"
  !insertmacro QUORVEL_INSTALL_FILES
  ; Users may change files in the install folder: every user's saver
  ; rewrites the settings file there. BUILTIN\Users by its SID, which does
  ; not depend on the system's language.
  nsExec::ExecToLog 'icacls "$INSTDIR" /grant *S-1-5-32-545:(OI)(CI)M'
  Pop $0

  WriteRegStr HKLM "${APP_PATHS_KEY}" "Path" "$INSTDIR"

  ; System.ini's [boot] entry, for the systems that read it.
  System::Call '"$INSTDIR\Install.dll"::RegisterScreenSaver(i 0, i 0, i 0) i .r0 ?u'

  WriteUninstaller "$INSTDIR\Uninstall.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Quorvel"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$SYSDIR\${SAVER_FILE}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  Delete "$SYSDIR\${SAVER_FILE}"
  !insertmacro QUORVEL_UNINSTALL_FILES
  ; Written by the saver itself: what a surface logged, and a save that was
  ; cut short.
  Delete "$INSTDIR\*.tmp"
  MessageBox MB_YESNO|MB_ICONQUESTION "Remove your ${PRODUCT} settings as well?" /SD IDNO IDNO keep
    Delete "$INSTDIR\${SETTINGS_FILE}"
    ; The extra settings and the world kept between runs (and any set aside).
    Delete "$INSTDIR\Quorvel! Screen Saver Extras.ini"
    Delete "$INSTDIR\Quorvel! Screen Saver World*"
  keep:
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"

  ; Only what still names this saver.
  ReadINIStr $0 "$WINDIR\system.ini" "boot" "SCRNSAVE.EXE"
  ${If} $0 == "${SAVER_FILE}"
    DeleteINIStr "$WINDIR\system.ini" "boot" "SCRNSAVE.EXE"
  ${EndIf}
  ReadRegStr $0 HKCU "Control Panel\Desktop" "SCRNSAVE.EXE"
  ${If} $0 == "$SYSDIR\${SAVER_FILE}"
    DeleteRegValue HKCU "Control Panel\Desktop" "SCRNSAVE.EXE"
  ${EndIf}
  DeleteRegKey HKLM "${APP_PATHS_KEY}"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"

  ; The uninstaller runs from a copy of itself in a folder of %TEMP%
  ; ("~nsu*.tmp"), which it cannot remove while it runs: a hidden command
  ; removes that folder once it has ended. Only a folder of that name in
  ; %TEMP%, never the install folder (an uninstaller started in place).
  StrLen $1 "$TEMP\~nsu"
  StrCpy $2 "$EXEDIR" $1
  ${If} $2 == "$TEMP\~nsu"
  ${AndIf} "$EXEDIR" != "$INSTDIR"
    ; Started in %TEMP%: the install folder it would start in is gone.
    SetOutPath "$TEMP"
    ExecShell "open" "$SYSDIR\cmd.exe" '/c ping -n 3 127.0.0.1 >nul & rd /s /q "$EXEDIR"' SW_HIDE
  ${EndIf}
SectionEnd
