"""quorvel: the Quorvel ecosystem as a Python library.

A ``World`` is a world of the simulation with settings of its own; it steps,
saves and loads, dumps itself as ``quorvel-sim --dump`` does, hands out its
bugs and plants as numpy columns, draws itself as an RGB array and records its
statistics as a pandas DataFrame. ``sweep`` runs the product of a parameter
grid and seeds as independent tasks on Dask and returns one tidy table.

    >>> import quorvel
    >>> world = quorvel.World(seed=7, max_bugs=100)
    >>> with world.record(every=10) as stats:
    ...     world.step(1000)
    >>> stats.frame()[["tick", "bugs", "plants"]].tail()
"""

from . import _paths
from ._quorvel import (
    GENE_NAMES,
    STATS_COLUMNS,
    QuorvelError,
    Recording,
    RenderError,
    SettingsFileError,
    World,
    WorldFileError,
    _set_theme_folder,
)
from ._columns import STATE_NAMES, Columns
from ._sweep import PARAMETERS, sweep

__version__ = "1.0.0"

_set_theme_folder(_paths.THEME_FOLDER)
THEME_FOLDER = _paths.THEME_FOLDER

__all__ = [
    "GENE_NAMES",
    "PARAMETERS",
    "STATE_NAMES",
    "STATS_COLUMNS",
    "THEME_FOLDER",
    "Columns",
    "QuorvelError",
    "Recording",
    "RenderError",
    "SettingsFileError",
    "World",
    "WorldFileError",
    "sweep",
]
