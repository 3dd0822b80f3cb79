# Sourced by the Windows suites. Wine's loader is a 32-bit x86 program, and
# a kernel built without IA-32 emulation refuses every such program ("Exec
# format error"): the Windows build is then cross-built but cannot be run on
# this machine. skip_unless_wine_runs says so and ends the suite with 0;
# any other trouble starting Wine is left to the suite to report.
skip_unless_wine_runs() {
  local out
  if out=$(wine --version 2>&1); then
    return 0
  fi
  case "$out" in
    *"Exec format error"*)
      printf 'SKIP: %s\n' "this kernel cannot run 32-bit x86 programs (no IA-32 emulation): the Windows build was cross-built, but Wine cannot run it here"
      exit 0
      ;;
  esac
  return 0
}
