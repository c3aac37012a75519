"""Runs the README's and man page's recipes (legend, several tables, raster) as written, with
strenum and GDAL's tools, and compares what they make with the codes strenum wrote, read
from the tables' raw bytes."""
import argparse
import csv
import os
import pathlib
import shutil
import subprocess
import sys

import dbf
import shapes
from dbf import table

# Each recipe's lines appear, word for word, in the README and in the man page.
RECIPES = {
    "legend": [
        "strenum parcels.shp coded.shp LANDUSE LU_CODE",
        "ogr2ogr -f CSV legend.csv coded.dbf -lco STRING_QUOTING=IF_NEEDED -dialect SQLite "
        "-sql \"SELECT DISTINCT LU_CODE AS code, LANDUSE AS value FROM coded ORDER BY LU_CODE\"",
    ],
    "legend_with_deleted_records": [
        "strenum parcels.shp coded.shp LANDUSE LU_CODE",
        "ogr2ogr -f CSV /vsistdout/ coded.dbf -select LU_CODE,LANDUSE "
        "-lco STRING_QUOTING=IF_NEEDED | awk -F, 'NR == 1 || !seen[$1]++' > legend.csv",
    ],
    "two_tables": [
        "ogr2ogr all.shp north.shp -sql \"SELECT *, 'north' AS PART FROM north\"",
        "ogr2ogr -append all.shp south.shp -sql \"SELECT *, 'south' AS PART FROM south\" -nln all",
        "strenum all.shp all_coded.shp LANDUSE LU_CODE",
        "ogr2ogr north_coded.shp all_coded.shp -where \"PART = 'north'\"",
        "ogr2ogr south_coded.shp all_coded.shp -where \"PART = 'south'\"",
    ],
    "raster": [
        "strenum parcels.shp coded.shp LANDUSE LU_CODE",
        "gdal_rasterize -a LU_CODE -tr 1 1 -ot UInt32 -a_nodata 0 coded.shp codes.tif",
    ],
}

FIELDS = [("LANDUSE", "C", 16, 0), ("AREA", "N", 8, 2)]
PARCELS = [("Forest",), ("Water",), ("  Forest",), ("Crops, winter",), ("",), ("forest",),
           ("Water",), ("Crops, winter",)]
NORTH = [("Forest",), ("Water",), ("Forest",)]
SOUTH = [("Crops",), ("Water",), ("Heath",), ("Forest",)]


def write_shapefile(folder, name, values, deleted=()):
    records = [(value, f"{index}.50") for index, (value,) in enumerate(values)]
    (folder / f"{name}.dbf").write_bytes(table(FIELDS, records, deleted=deleted))
    shp, shx = shapes.shapefile(len(values))
    (folder / f"{name}.shp").write_bytes(shp)
    (folder / f"{name}.shx").write_bytes(shx)


def coded_records(path, code_field="LU_CODE"):
    """(deleted?, trimmed value, code) of each record, from the table's raw bytes."""
    _, fields, records = dbf.read(path.read_bytes())
    names = [field[0] for field in fields]
    value_at, code_at = names.index("LANDUSE"), names.index(code_field)
    return [(mark == "*", values[value_at].strip(), int(values[code_at]))
            for mark, values in records]


def expect(condition, message):
    if not condition:
        print("FAILED:", message)
        sys.exit(1)


def documented_lines(source_dir):
    readme = (source_dir / "README.md").read_text()
    man = (source_dir / "doc" / "strenum.1.in").read_text().replace("\\-", "-").replace("\\e", "\\")
    return ({line.strip() for line in readme.splitlines()},
            {line.strip() for line in man.splitlines()})


def check_legend(folder, with_deleted):
    records = coded_records(folder / "coded.dbf")
    if with_deleted:  # readers skip deleted records, so the legend has the others' codes
        records = [record for record in records if not record[0]]
    wanted = {}
    for _, value, code in records:
        wanted.setdefault(code, value)
        expect(wanted[code] == value, f"code {code} stands for {wanted[code]!r} and {value!r}")
    with open(folder / "legend.csv", newline="") as legend:
        rows = list(csv.reader(legend))[1:]
    found = {int(code): value for code, value in rows}
    expect(len(rows) == len(found), f"a code twice in the legend: {rows}")
    expect(found == wanted, f"legend {found}, codes written {wanted}")


def check_two_tables(folder):
    meaning = {}
    for name in ("all_coded", "north_coded", "south_coded"):
        for _, value, code in coded_records(folder / f"{name}.dbf"):
            meaning.setdefault(code, value)
            expect(meaning[code] == value, f"{name}: code {code} is {value!r}, elsewhere "
                                           f"{meaning[code]!r}")
    expect(len(set(meaning.values())) == len(meaning), f"one value, two codes: {meaning}")
    north = [value for _, value, _ in coded_records(folder / "north_coded.dbf")]
    south = [value for _, value, _ in coded_records(folder / "south_coded.dbf")]
    expect(north == [v for (v,) in NORTH] and south == [v for (v,) in SOUTH],
           f"split gives {north} and {south}")


def check_raster(folder):
    for index, (_, _, code) in enumerate(coded_records(folder / "coded.dbf")):
        left, bottom, right, top = shapes.square(index)
        run = subprocess.run(["gdallocationinfo", "-valonly", "-geoloc", "codes.tif",
                              str((left + right) / 2), str((bottom + top) / 2)],
                             cwd=folder, capture_output=True, text=True, check=True)
        expect(run.stdout.strip() == str(code), f"cell of record {index} holds "
                                                f"{run.stdout.strip()!r}, code {code}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--strenum", required=True)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--workdir", required=True)
    parser.add_argument("recipe", choices=RECIPES)
    options = parser.parse_args()
    folder = pathlib.Path(options.workdir)
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)

    readme, man = documented_lines(pathlib.Path(options.source_dir))
    for line in RECIPES[options.recipe]:
        expect(line in readme, f"the README lacks: {line}")
        expect(line in man, f"the man page lacks: {line}")

    if options.recipe == "two_tables":
        write_shapefile(folder, "north", NORTH)
        write_shapefile(folder, "south", SOUTH)
    else:
        deleted = {1, 4} if options.recipe == "legend_with_deleted_records" else ()
        write_shapefile(folder, "parcels", PARCELS, deleted)
    environment = dict(os.environ)
    environment["PATH"] = str(pathlib.Path(options.strenum).parent) + os.pathsep + os.environ["PATH"]
    for line in RECIPES[options.recipe]:
        run = subprocess.run(["bash", "-o", "pipefail", "-c", line], cwd=folder, env=environment,
                             capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=120)
        expect(run.returncode == 0, f"{line}\nexits {run.returncode}: {run.stdout}{run.stderr}")

    if options.recipe.startswith("legend"):
        check_legend(folder, options.recipe == "legend_with_deleted_records")
    elif options.recipe == "two_tables":
        check_two_tables(folder)
    else:
        check_raster(folder)
    print("passed")


if __name__ == "__main__":
    main()
