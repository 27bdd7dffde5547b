# A short, bounded run of the fuzz target from the sanitizer build of the
# previous stage, started from the seed corpus (which stays as committed).
# A finding stops the run, is kept under build/fuzz/ and fails the stage.
# scripts/fuzz runs it longer.
FUZZ_SECONDS=${FUZZ_SECONDS:-60} "$ROOT/scripts/fuzz"
