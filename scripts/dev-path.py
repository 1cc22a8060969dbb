"""Makes the modules of a build importable from the development environment:
python scripts/dev-path.py VENV FOLDER writes FOLDER into tarn-dev.pth in the
environment's folder of packages (the interpreter's own), which must lie inside
VENV: nothing is written anywhere else."""

import pathlib
import sys
import sysconfig


def main():
    venv, folder = pathlib.Path(sys.argv[1]).resolve(), pathlib.Path(sys.argv[2]).resolve()
    site = pathlib.Path(sysconfig.get_paths()["purelib"]).resolve()
    if venv not in site.parents:
        sys.exit(f"dev-path: {sys.executable}'s packages folder {site} is not inside {venv}: nothing written")
    (site / "tarn-dev.pth").write_text(f"{folder}\n")


if __name__ == "__main__":
    main()
