#!/usr/bin/env bash
# scripts/release.sh makes a release only of a version not released yet (no tag v1.2.3 or
# 1.2.3) whose changes are dated at the top of CHANGELOG.md: it refuses any other in one
# line, before it needs root or builds anything; --check says the same and stops there.
# Each case is a small repository holding release.sh, a CMakeLists.txt and a changelog.
#     test_release_guard.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
command -v git >/dev/null || { echo "skipped: git is not installed"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# case VERSION TOP_HEADING TAG ARGUMENT WANTED: WANTED is "ready", or the words the one line
# of the refusal must hold.
case_of() {
    local version=$1 heading=$2 tag=$3 argument=$4 wanted=$5 repo status lines
    repo=$(mktemp -d "$work/repo.XXXX")
    mkdir "$repo/scripts"
    cp "$source_dir/scripts/release.sh" "$repo/scripts/"
    printf 'project(strenum VERSION %s LANGUAGES CXX)\n' "$version" >"$repo/CMakeLists.txt"
    printf '# Changelog\n\n%s\n\n- A change.\n\n## 0.9.0 (2026-01-05)\n\n- First.\n' \
        "$heading" >"$repo/CHANGELOG.md"
    git -C "$repo" init -q
    git -C "$repo" add -A
    git -C "$repo" -c user.name=test -c user.email=test@invalid commit -q -m "the tree"
    [ -z "$tag" ] || git -C "$repo" tag "$tag"
    status=0
    (cd "$repo" && bash scripts/release.sh $argument) >"$repo.out" 2>"$repo.err" </dev/null ||
        status=$?
    lines=$(wc -l <"$repo.err")
    local where="version $version, '$heading', tag '${tag:-none}', ${argument:-no argument}"
    if [ "$wanted" = ready ]; then
        if [ "$status" -ne 0 ] || [ "$lines" -ne 0 ] || ! grep -q "version $version is ready" "$repo.out"; then
            echo "FAILED: $where: status $status, $(cat "$repo.out" "$repo.err")"
            failures=$((failures + 1))
        fi
    elif [ "$status" -eq 0 ] || [ "$lines" -ne 1 ] || ! grep -qF "$wanted" "$repo.err"; then
        echo "FAILED: $where: status $status, wanted one line with '$wanted': $(cat "$repo.err")"
        failures=$((failures + 1))
    fi
}

for argument in "" --check; do
    case_of 1.1.0 "## Unreleased" "" "$argument" '"Unreleased", not "1.1.0 (YYYY-MM-DD)"'
    case_of 1.1.0 "## 1.1.0" "" "$argument" '"1.1.0", not "1.1.0 (YYYY-MM-DD)"'
    case_of 1.1.0 "## 1.1.0 (soon)" "" "$argument" 'not "1.1.0 (YYYY-MM-DD)"'
    case_of 1.1.0 "## 1.1.0 (2027-02-30)" "" "$argument" 'not "1.1.0 (YYYY-MM-DD)"'
    # The version raised in CMakeLists.txt, the changelog's top section still the last one's.
    case_of 1.1.0 "## 1.0.0 (2027-01-12)" "" "$argument" '"1.0.0 (2027-01-12)", not "1.1.0'
    # A version whose dots would match any character.
    case_of 1.1.0 "## 1x1x0 (2027-01-12)" "" "$argument" 'not "1.1.0 (YYYY-MM-DD)"'
    case_of 1.1.0 "## 1.1.0 (2027-01-12)" v1.1.0 "$argument" "version 1.1.0 is released already (tag v1.1.0)"
    case_of 1.1.0 "## 1.1.0 (2027-01-12)" 1.1.0 "$argument" "version 1.1.0 is released already (tag 1.1.0)"
done
# A tag of another version is no reason to refuse.
case_of 1.1.0 "## 1.1.0 (2027-01-12)" v1.0.0 --check ready
case_of 1.1.0 "## 1.1.0 (2027-01-12)" "" --check ready
# A changelog saved with Windows' line ends (CR LF) is dated all the same.
case_of 1.1.0 $'## 1.1.0 (2027-01-12)\r' "" --check ready
[ "$failures" -eq 0 ] || exit 1
echo passed
