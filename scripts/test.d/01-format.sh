# Every C++ file follows the committed .clang-format (clang-format 14); the
# Python has nothing pyflakes finds (unused imports, undefined names), and
# the shell scripts nothing shellcheck warns of.
need_packages pyflakes3 shellcheck
log "format check"
"$ROOT/scripts/check-format"
log "pyflakes and shellcheck"
mapfile -t python < <(find "$ROOT" \( -name build -o -name node_modules -o -name .git \) -prune \
  -o -name '*.py' -print | sort)
pyflakes3 "${python[@]}" "$ROOT/tools/check/modbus-ascii-slave-check.in"
# The programs, and the files they source (as bash, from their own folder).
mapfile -t programs < <(grep -d skip -lE '^#!.*bash' "$ROOT"/scripts/* "$ROOT"/.ci/*)
shellcheck -S warning -x "${programs[@]}"
(cd "$ROOT/scripts" && shellcheck -S warning -s bash -x -P SCRIPTDIR:.. lib.sh bench-lib.sh test.d/*.sh)
