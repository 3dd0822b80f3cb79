"""The columns of a world's bugs or plants."""

from ._quorvel import GENE_NAMES

# The behaviour states, by their number in the ``state`` column.
STATE_NAMES = ("Decide", "SeekPlant", "SeekMate", "Rest")


class Columns(dict):
    """Columns of numpy arrays by name, in list order; also readable as
    attributes (``bugs.energy``). ``genes``, where there is one, is an
    N x 31 array whose columns are ``quorvel.GENE_NAMES``."""

    def __getattr__(self, name):
        try:
            return self[name]
        except KeyError:
            raise AttributeError(name) from None

    @property
    def rows(self):
        """The number of objects."""
        return len(self["id"])

    def __repr__(self):
        return f"<quorvel.Columns: {self.rows} rows, {', '.join(self.keys())}>"

    def frame(self):
        """The columns as a pandas DataFrame, one column per gene in place of
        ``genes``."""
        import pandas

        data = {}
        for name, values in dict.items(self):
            if name == "genes":
                for g, gene in enumerate(GENE_NAMES):
                    data[gene] = values[:, g]
            else:
                data[name] = values
        return pandas.DataFrame(data)
