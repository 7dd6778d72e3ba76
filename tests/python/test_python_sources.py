"""The package's Python modules (src/python/zorv/*.py): tracebacks and inspect
name their file and line, both when the files installed beside the extension
run and when the text embedded in it does (as in zorvmain)."""
import inspect
import os
import pathlib
import subprocess
import sys

import pytest

import zorv

SOURCE = pathlib.Path(os.environ.get("ZORV_SOURCE_DIR", pathlib.Path(__file__).parents[2]))
CODING = SOURCE / "src" / "python" / "zorv" / "_coding.py"

# Raised inside _coding.py (json_encode falls back to _plain, which refuses).
SCRIPT = """
import inspect, traceback, zorv
print(inspect.getsource(zorv.json_encode), end="")
try:
    zorv.json_encode(object())
except TypeError:
    print(traceback.format_exc(), end="")
"""


def line_of(text):
    lines = CODING.read_text().splitlines()
    return next(n for n, line in enumerate(lines, 1) if text in line), lines


def function_text(name):
    start, lines = line_of(f"def {name}(")
    end = next(n for n in range(start, len(lines)) if lines[n] and not lines[n][0].isspace())
    return "\n".join(lines[start - 1:end]).rstrip() + "\n"


def test_functions_of_the_modules_name_the_installed_file():
    installed = pathlib.Path(zorv.__file__).parent / "zorv" / "_coding.py"
    assert zorv.json_encode.__code__.co_filename == str(installed)
    assert inspect.getsourcefile(zorv.json_encode) == str(installed)
    assert inspect.getsource(zorv.json_encode) == function_text("json_encode")


@pytest.mark.parametrize("where", ["installed", "embedded"])
def test_traceback_shows_the_module_file_line_and_text(tmp_path, where):
    library = pathlib.Path(zorv.__file__).parent
    filename = str(library / "zorv" / "_coding.py")
    if where == "embedded":
        # The extension alone, away from the installed files: its embedded
        # text runs, compiled under the file's name within the package.
        (tmp_path / pathlib.Path(zorv.__file__).name).symlink_to(zorv.__file__)
        library, filename = tmp_path, "zorv/_coding.py"
    done = subprocess.run([sys.executable, "-c", SCRIPT], capture_output=True, text=True,
                          env=dict(os.environ, PYTHONPATH=str(library)), timeout=120)
    assert done.returncode == 0, done.stderr
    number, lines = line_of('raise TypeError(f"TypeError: can not serialize')
    assert done.stdout.startswith(function_text("json_encode"))
    assert (f'  File "{filename}", line {number}, in _plain\n'
            f"    {lines[number - 1].strip()}\n") in done.stdout
    assert done.stdout.endswith("TypeError: TypeError: can not serialize 'object' object\n")
