# Sourced by the program scripts: a scratch folder for the run and the
# clean-up that ends both programs (the encoder by SIGKILL, as a failed
# run may have left it anywhere; the receiver by SIGINT) and removes the
# folder, whatever way the script ends. The scripts set encoder_pid and
# receiver_pid once they start them.
work=$(mktemp -d)
encoder_pid=
receiver_pid=
cleanup() {
  [[ -n "$encoder_pid" ]] && kill -KILL "$encoder_pid" 2>/dev/null || true
  [[ -n "$receiver_pid" ]] && kill -INT "$receiver_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
