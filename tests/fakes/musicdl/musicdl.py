# -*- coding: utf-8 -*-
# Body of the fake musicdl launcher; the test puts the "#!" line of its environment's interpreter
# in front of it.
import sys

if __name__ == "__main__":
    if sys.argv[1:] == ["--version"]:
        print("musicdl 2.9.1")
        sys.exit(0)
    sys.exit(2)
