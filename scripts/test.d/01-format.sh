# Every C++ file follows the committed .clang-format (clang-format 14).
log "format check"
"$ROOT/scripts/check-format"
