from typing import Any, Iterable, Mapping, Optional, Sequence, Union

import pandas

from ._columns import STATE_NAMES as STATE_NAMES, Columns as Columns
from ._quorvel import (
    GENE_NAMES as GENE_NAMES,
    STATS_COLUMNS as STATS_COLUMNS,
    QuorvelError as QuorvelError,
    Recording as Recording,
    RenderError as RenderError,
    SettingsFileError as SettingsFileError,
    World as World,
    WorldFileError as WorldFileError,
)

__version__: str
PARAMETERS: tuple[str, ...]
THEME_FOLDER: str

def sweep(grid: Union[Mapping[str, Any], Sequence[Mapping[str, Any]]], seeds: Iterable[int], ticks: int,
          every: int = 1, client: Any = None, *, scheduler: Optional[str] = None,
          workers: Optional[int] = None, progress: Optional[bool] = None) -> pandas.DataFrame: ...
