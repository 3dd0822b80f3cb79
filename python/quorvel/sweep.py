"""python3 -m quorvel.sweep: the sweep front end, as the program quorvel-sweep."""

import sys

from quorvel._sweep import main

if __name__ == "__main__":
    sys.exit(main())
