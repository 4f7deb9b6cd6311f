#!/bin/bash
# publish_host against a service of the tests' own: what it says, its exit codes, its good-bye.
# publishing.sh PUBLISH_HOST SERVICE.PY
set -u

publish_host=$1
work=$(mktemp -d)
bad=0

# certificate NAME ADDRESS: with its key, for that address, signed with itself.
certificate() {
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj "/CN=$1" \
        -addext "subjectAltName=IP:$2" -keyout "$work/$1" -out "$work/$1.pem" 2>/dev/null || exit 1
    cat "$work/$1.pem" >>"$work/$1"
}
certificate right 127.0.0.1
certificate another 127.0.0.2
: >"$work/service" # there before anybody looks
python3 "$2" "$work/right" "$work/another" >>"$work/service" 2>&1 &
service=$!
trap 'kill "$service" 2>/dev/null; wait "$service" 2>/dev/null; rm -rf "$work"' EXIT

# await FILE TEXT [N]: until that many of its lines hold it; half a minute at most.
await() {
    local found
    found=$(timeout 30 grep -m"${3:-1}" -c -- "$2" <(exec tail -n +1 -f --pid=$$ "$1"))
    [ "${found:-0}" -ge "${3:-1}" ] || { echo "no '$2' in $1:"; cat "$1"; bad=1; }
}
await "$work/service" '^port '
[ "$bad" -eq 0 ] || exit 1
at=127.0.0.1:$(sed -n 's/^port //p' "$work/service")
over_tls=127.0.0.1:$(sed -n 's/^right port //p' "$work/service")
as_another=127.0.0.1:$(sed -n 's/^another port //p' "$work/service")

# complain WHAT: with all that was said.
complain() {
    echo "$*"
    cat "$work/out" "$work/service"
    bad=1
}

# expect CODE TEXT arguments...: the exit code, and a text that its output holds.
expect() {
    local code=$1 text=$2 got
    shift 2
    timeout 30 "$publish_host" "$@" >"$work/out" 2>&1
    got=$?
    [ "$got" -eq "$code" ] && grep -qF -- "$text" "$work/out" ||
        complain "publish_host $*: exit code $got, not $code, or no '$text' in:"
}

expect 0 'without --abr-... options' --help
expect 2 '--to is missing' --encode
expect 2 'neither rtmp:// nor rtmps://' --to http://127.0.0.1/live/key
expect 2 'no application or no key' --to rtmp://127.0.0.1/key
expect 2 'needs --encode' --to rtmp://127.0.0.1/live/key --size 640x360
expect 2 'exclude each other' --to rtmps://127.0.0.1/live/key --insecure --ca x
expect 1 'No such file or directory' --to rtmps://127.0.0.1/live/key --ca "$work/none.pem"

# What is refused for good ends it at once, with the service's own words.
for road in "" --exact; do
    # shellcheck disable=SC2086 # none or one
    expect 3 'NetConnection.Connect.Rejected ("there is no application of this name"); giving up' $road \
        --to "rtmp://$at/nosuch/key"
    # shellcheck disable=SC2086
    expect 3 'NetStream.Publish.BadName ("this key is not known"); giving up' $road --to "rtmp://$at/live/bad"
done
expect 3 'NetStream.Publish.Rejected ("the event is over"); giving up' --to "rtmp://$at/live/ends"
expect 3 'setChallenge "a challenge of its own", session 4711' --to "rtmp://$at/challenge/key"
expect 3 'authmod=llnw' --to "rtmp://pat:word@$at/other/key"
expect 3 'give rtmp://USER:PASSWORD@HOST' --to "rtmp://$at/login/key"
expect 3 'reason=authfailed' --to "rtmp://pat:wrong@$at/login/key"

# Nor is a certificate believed that nobody vouches for, or that is another's.
published=$(grep -c '^data' "$work/service")
expect 3 'its certificate is not trusted: self-signed certificate' --to "rtmps://$over_tls/live/key"
expect 3 'its certificate is not trusted' --ca "$work/another.pem" --to "rtmps://$over_tls/live/key"
expect 3 'its certificate is not trusted: IP address mismatch' --ca "$work/another.pem" \
    --to "rtmps://$as_another/live/key"
[ "$(grep -c '^data' "$work/service")" -eq "$published" ] || complain "a service that is not trusted was published to"

# publishes WHAT arguments...: until frames have come, and says good-bye on SIGINT.
publishes() {
    local what=$1 host code before begun ended
    shift
    before=$(wc -l <"$work/service")
    begun=$(grep -c '^first key frame' "$work/service")
    ended=$(grep -c '^deleteStream' "$work/service")
    : >"$work/out"
    "$publish_host" "$@" >>"$work/out" 2>&1 &
    host=$!
    await "$work/service" '^first key frame' $((begun + 1))
    await "$work/out" '^up .* out [0-9]'
    kill -INT "$host"
    wait "$host"
    code=$?
    [ "$code" -eq 0 ] || complain "$what: exit code $code"
    await "$work/service" '^deleteStream' $((ended + 1))
    tail -n +$((before + 1)) "$work/service" >"$work/heard"
    for heard in '^data onMetaData' '^first key frame' '^FCUnpublish'; do
        grep -q "$heard" "$work/heard" || complain "$what: no '$heard'"
    done
}

for road in "" --exact; do
    # shellcheck disable=SC2086
    publishes "a stream" $road --to "rtmp://$at/live/key"
done
for road in "" --exact; do
    # shellcheck disable=SC2086
    publishes "a service with its certificate" $road --ca "$work/right.pem" --to "rtmps://$over_tls/live/key"
done
publishes "a service with whatever certificate" --insecure --to "rtmps://$as_another/live/key"
publishes "a login" --to "rtmp://pat:secret%20word@$at/login/key"
publishes "a stream that is still being published" --to "rtmp://$at/live/busy"
grep -q 'already being published"); again in' "$work/out" || complain "no word of the first refusal"
publishes "a service that fails once" --to "rtmp://$at/live/full"
publishes "an encoder" --encode --size 320x180 --video-bitrate 300000 --to "rtmp://$at/live/key"

# One service that gives up takes nothing from another.
publishes_beside() {
    : >"$work/out"
    timeout 30 "$publish_host" --duration 4 --to "rtmp://$at/live/bad" --to "rtmp://$at/live/key" >>"$work/out" 2>&1
    [ $? -eq 3 ] && grep -q '^publishing to ' "$work/out" && grep -q 'given up' "$work/out" ||
        complain "a refusal beside a stream"
}
publishes_beside

grep -q '^wrong' "$work/service" && complain "the service met what is no RTMP"
exit "$bad"
