#!/usr/bin/env python3
"""One call of bench/meeting/meeting-call-table judged, or the table of a build's calls.

  meeting_call_judge.py NAME SECONDS CPU QUIET CALL_DIR MEETING RAW CAPTURE   -> one JSON line
  meeting_call_judge.py --table ROWS.jsonl                                   -> the table

MEETING is meeting_get's answer with times; RAW what the recogniser heard of the
microphone's own sound; CALL_DIR/../NAME.near and NAME.near-over what it heard of the
user's sentences alone. The sentences are scripts/fake-call's.
"""
import json
import re
import sys

FAR1 = "the budget review moves to thursday afternoon"
FAR2 = "we should order more envelopes and stamps"
NEAR = "thanks we will bring the printer numbers to you"
OVER = "my laptop battery died during lunch and i need more power"
FAR3 = "marketing wants the brochure printed in blue"
FAR4 = "our supplier raised prices again this quarter"


def words(text):
    return re.sub(r"[^a-z' ]", " ", text.lower()).split()


def secs(hms):
    h, m, s = hms.split(":")
    return int(h) * 3600 + int(m) * 60 + int(s)


def judge(argv):
    name, length, cpu, quiet, call_dir, meeting, raw, capture = argv
    length = float(length)
    repeat = name == "repeat"
    four = name == "four"
    double = name.endswith("-double")
    base = call_dir.rsplit("/", 1)[0] + "/" + name

    def heard(suffix):
        try:
            with open(base + "." + suffix) as f:
                return words(f.read())
        except OSError:
            return []

    near_heard, over_heard = heard("near"), heard("near-over")
    far_sentences = [FAR1] if repeat else [FAR1, FAR2, FAR3, FAR4] if four else [FAR1, FAR2]
    far_script = set(w for f in far_sentences for w in words(f))
    user_script = set() if four else set(words(FAR1)) if repeat else set(words(NEAR)) | (
        set(words(OVER)) if double else set())
    mine = user_script | set(near_heard) | set(over_heard)
    # Words only the user says count as the user's kept; on the repeating call, every
    # word of its sentence (the far end has no echo there to bring one).
    user_only = mine if repeat else mine - far_script
    far_only = far_script - mine
    # Each far-end person's words that no other says.
    far_own = [set(words(f)) - set(w for g in far_sentences if g != f for w in words(g)) - mine
               for f in far_sentences]

    # How many of the user's turns the call played, as the stand-in said them (it begins
    # no sentence the call would end in the middle of); a call log from before it did:
    # its sentence in the pauses every 10 s from 6 s (repeating: about 4 s), over the far
    # end every 10 s from 1.8 s.
    try:
        with open(base + ".log") as f:
            said = [l.strip() for l in f if l.startswith("fake-call: a turn of ")]
    except OSError:
        said = []
    if said:
        turns = 0 if four else said.count("fake-call: a turn of near.wav")
        over_turns = said.count("fake-call: a turn of near-over.wav")
    else:
        first = 4.3 if repeat else 6
        turns = 0 if four else sum(1 for k in range(100) if first + 10 * k < length - 1)
        over_turns = sum(1 for k in range(100) if 1.8 + 10 * k < length - 1) if double else 0
    own_track = turns * sum(1 for w in near_heard if w in user_only) + over_turns * sum(
        1 for w in over_heard if w in user_only)

    lines = []
    with open(meeting) as f:
        for row in f:
            m = re.match(r"^(\d\d:\d\d:\d\d) ([^:]+): (.*)$", row.rstrip("\n"))
            if m:
                who = m.group(2)
                lines.append((secs(m.group(1)), who not in ("who",) and not re.match(r"^(Speaker \d+|Unknown)$", who),
                              words(m.group(3))))
    user_lines = [l for l in lines if l[1]]
    far_lines = [l for l in lines if not l[1]]
    kept = sum(1 for _, _, ws in user_lines for w in ws if w in user_only)
    with open(raw) as f:
        raw_kept = sum(1 for w in words(f.read()) if w in user_only)
    none_of_users = sum(1 for _, _, ws in user_lines if not any(w in mine for w in ws))
    far_words = echo_words = 0
    two = 0
    for i, (at, _, ws) in enumerate(user_lines):
        nxt = next((l[0] for l in user_lines[i + 1:]), at + 10)
        has_far = False
        for x, w in enumerate(ws):
            if w not in far_only:
                continue
            far_words += 1
            has_far = True
            tw = at + x * (nxt - at) / max(1, len(ws))
            if any(fw == w and at_f + y * 0.45 - 2 <= tw <= at_f + y * 0.45 + 3
                   for at_f, _, fws in far_lines for y, fw in enumerate(fws)):
                echo_words += 1
        if has_far and any(w in user_only for w in ws):
            two += 1
    for _, _, ws in far_lines:
        if sum(1 for own in far_own if any(w in own for w in ws)) >= 2:
            two += 1
    try:
        with open(capture) as f:
            cap = f.read().strip()
    except OSError:
        cap = ""
    print(json.dumps({"name": name, "far_lines": len(far_lines), "kept": kept, "raw": raw_kept, "own": own_track, "lines": len(user_lines),
                      "none": none_of_users, "far": far_words, "echo": echo_words, "two": two, "cpu": float(cpu),
                      "quiet": float(quiet), "capture": cap}))


def table(path):
    rows = [json.loads(l) for l in open(path) if l.strip()]
    print("  %-15s %6s %6s %6s %8s %8s %6s %12s %9s %6s %7s" % ("call", "kept", "raw", "own", "kept/own", "lines", "none",
                                                              "far (echo)", "far lines", "two", "cpu %"))
    for r in rows:
        share = "%.0f %%" % (100.0 * r["kept"] / r["own"]) if r["own"] else "-"
        print("  %-15s %6d %6d %6d %8s %8d %6d %12s %9d %6d %7.2f" % (r["name"], r["kept"], r["raw"], r["own"], share,
                                                                      r["lines"], r["none"],
                                                                      "%d (%d)" % (r["far"], r["echo"]),
                                                                      r.get("far_lines", 0), r["two"], r["cpu"]))
    if rows:
        print("  daemon CPU with no call: %.2f %% of one core" % rows[0]["quiet"])
        for r in rows:
            if r["capture"]:
                print("  %-15s %s" % (r["name"], r["capture"][:400]))


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--table":
        table(sys.argv[2])
    else:
        judge(sys.argv[1:])
