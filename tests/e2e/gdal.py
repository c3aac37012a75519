"""Reads a table through GDAL's ogrinfo: an independent reader for what strenum writes."""
import pathlib
import subprocess


def read(table, cwd=None):
    """Returns (exit status, each feature's field lines, warnings). Warnings name the layer
    as LAYER, so that a source's and a target's can be compared."""
    run = subprocess.run(["ogrinfo", "-ro", "-al", "-q", str(table)], cwd=cwd,
                         capture_output=True, encoding="utf-8", errors="replace", timeout=120)
    features = []
    for line in run.stdout.splitlines():
        if line.startswith("OGRFeature("):
            features.append([])
        elif line.startswith("  ") and features:
            features[-1].append(line.strip())
    warnings = set(run.stderr.replace(pathlib.Path(table).stem + ".", "LAYER.").splitlines())
    return run.returncode, features, warnings
