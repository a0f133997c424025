# Shared by the recording benchmarks (sourced): a private sound server, and
# measuring a run. Expects $work (a scratch folder) and a `pids` array whose
# processes the caller stops on exit.

# A private sound server: a sine played into a null sink, whose monitor is
# the default source; a 20 ms loopback reader keeps the sink rendering in
# real time rather than seconds ahead. Sets PULSE_SERVER.
start_private_pulse() {
  local dir="$work/pulse"
  mkdir -p "$dir/config" "$dir/state"
  cat >"$dir/server.pa" <<PA
load-module module-null-sink sink_name=nullsink rate=32000
load-module module-null-sink sink_name=ticksink rate=32000
load-module module-loopback source=nullsink.monitor sink=ticksink latency_msec=20 source_dont_move=true sink_dont_move=true
load-module module-sine sink=nullsink frequency=440
set-default-sink nullsink
set-default-source nullsink.monitor
load-module module-native-protocol-unix socket=$dir/native auth-anonymous=1
PA
  env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$dir" XDG_RUNTIME_DIR="$dir" \
    XDG_CONFIG_HOME="$dir/config" PULSE_RUNTIME_PATH="$dir" \
    PULSE_STATE_PATH="$dir/state" LANG=C \
    pulseaudio -n --daemonize=no --system=false --use-pid-file=no --exit-idle-time=-1 \
    --disallow-exit --realtime=no --high-priority=no --log-target=stderr -F "$dir/server.pa" \
    2>"$dir/log" &
  pids+=($!)
  for _ in $(seq 200); do [ -S "$dir/native" ] && break; sleep 0.1; done
  if [ ! -S "$dir/native" ]; then
    echo "the private sound server did not start:" >&2
    cat "$dir/log" >&2
    exit 1
  fi
  export PULSE_SERVER="unix:$dir/native"
}

# Runs a command under /usr/bin/time; sets cpu (user+sys s), rss (peak MB)
# and leaves its standard output in $work/out. A run ended by SIGINT (a
# recorder stopped as a user stops it) counts as done.
measure() {
  local status=0
  /usr/bin/time -f "%U %S %M" -o "$work/time" "$@" >"$work/out" 2>"$work/stderr" || status=$?
  if [ "$status" -ne 0 ] && [ "$status" -ne 130 ] && [ "$status" -ne 124 ]; then
    echo "failed ($status): $*" >&2
    cat "$work/stderr" >&2
    exit 1
  fi
  local user sys kb
  read -r user sys kb < <(tail -n 1 "$work/time")
  cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }')
  rss=$(awk -v k="$kb" 'BEGIN { printf "%.1f", k / 1024 }')
}

frames() {
  ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets \
    -of csv=p=0 "$1"
}

# Seconds of sound in a file; 0 without a sound stream.
sound() {
  local d
  d=$(ffprobe -v error -select_streams a:0 -show_entries stream=duration -of csv=p=0 "$1")
  [[ $d =~ ^[0-9.]+$ ]] && echo "$d" || echo 0
}
