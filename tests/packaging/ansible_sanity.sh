#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Ansible collection against the checks of `ansible-test sanity`, offline:
# ansible-test sets up a virtual environment from PyPI for each of them, so
# its own checkers are run here as it runs them, with its configurations, on
# the Debian archive's pylint, pycodestyle, yamllint and voluptuous. Every
# finding fails, but those the collection's tests/sanity/ignore file names.
set -euo pipefail
source_dir=$(cd "$1" && pwd)
python=/usr/bin/python3
collection="$source_dir/ansible/ansible_collections/boardset/board"
sanity=$($python -c 'import ansible_test, os; print(os.path.dirname(ansible_test.__file__))' 2>/dev/null)/_util/controller/sanity \
    || { echo "ansible-test is not installed: skipped"; exit 77; }
for module in pylint pycodestyle yamllint voluptuous; do
    $python -c "import $module" 2>/dev/null ||
        { echo "$module is not installed (Debian: pylint pycodestyle yamllint python3-voluptuous): skipped"; exit 77; }
done
version=$($python -c 'import ansible; print(".".join(ansible.__version__.split(".")[:2]))' 2>/dev/null ||
    ansible --version | sed -n '1s/.*core \([0-9]*\.[0-9]*\).*/\1/p')
ignore="$collection/tests/sanity/ignore-$version.txt"
[ -f "$ignore" ] || { echo "no $ignore for ansible-core $version"; exit 1; }
export PYTHONPATH="$source_dir/ansible" ANSIBLE_COLLECTIONS_PATH="$source_dir/ansible"
cd "$collection"
python_files=$(find plugins tests -name '*.py' | sort)
failed=0

echo "pylint"
PYTHONPATH="$PYTHONPATH:$sanity/pylint/plugins" \
ANSIBLE_TEST_MODULES_PATH=$($python -c 'import ansible.modules, os; print(os.path.dirname(ansible.modules.__file__))') \
ANSIBLE_TEST_MODULE_UTILS_PATH=$($python -c 'import ansible.module_utils, os; print(os.path.dirname(ansible.module_utils.__file__))') \
    $python -m pylint --rcfile "$sanity/pylint/config/collection.cfg" \
    --load-plugins=deprecated,string_format,unwanted --score=n $python_files || failed=1

echo "pep8"
$python -m pycodestyle --max-line-length 160 --config /dev/null \
    --ignore "$(paste -sd, "$sanity/pep8/current-ignore.txt")" $python_files || failed=1

echo "yamllint"
$python -m yamllint -c "$sanity/yamllint/config/default.yml" $(find . -name '*.yml' | sort) || failed=1

echo "validate-modules"
report=$(mktemp)
trap 'rm -f "$report"' EXIT
$python "$sanity/validate-modules/validate.py" --format json --arg-spec \
    --collection ansible_collections/boardset/board \
    --collection-version "$(sed -n 's/^version: *//p' galaxy.yml)" plugins/modules/*.py >"$report" || true
$python - "$report" "$ignore" <<'PY' || failed=1
import json, sys
report = json.load(open(sys.argv[1]))
ignored = {tuple(line.split()[:2]) for line in open(sys.argv[2]) if line.strip() and not line.startswith("#")}
found = [(path, "validate-modules:" + error["code"], error["msg"])
         for path, result in report.items() for error in result["errors"] + result["warnings"]]
unignored = [entry for entry in found if entry[:2] not in ignored]
for path, code, message in unignored:
    print("%s: %s: %s" % (path, code, message))
stale = ignored - {entry[:2] for entry in found}
for path, code in sorted(stale):
    print("%s: %s is ignored but no longer found" % (path, code))
sys.exit(1 if unignored or stale else 0)
PY

echo "unit tests"
(cd "$source_dir/ansible" && $python -m unittest \
    ansible_collections.boardset.board.tests.unit.plugins.modules.test_modules) || failed=1

[ "$failed" = 0 ] && echo "sanity checks passed"
exit "$failed"
