# shellcheck shell=bash
# Sourced by day.sh: the day's screens and printed pages against the reference
# pictures of tests/data/day/ (what is masked there is told in its README.md).
#   day_picture FILE NAME   after each screen saved: screens/NAME.png
#   day_paper               once at the end: every finished page of paper/,
#                           named by its kind (paper/receipt-2.png, .txt)
#   day_mask NAME X,Y,W,H   a step's own mask of its screen NAME (a per-run
#                           field), called before its shot
# A missing reference or a mismatch fails the day, naming the picture, its
# reference and the difference picture (in ROOT/pictures/). With
# REWRITE_PICTURES=1 (bash scripts/run.sh --rewrite-pictures) the references
# are written instead; a whole day also removes those it no longer makes.
DAY_REF=${DAY_REF:-$SRC/tests/data/day}
# The status bar's clock, on every screen.
DAY_CLOCK_BOX=432,0,48,30
declare -gA DAY_SCREEN_MASKS=()
day_mask() { DAY_SCREEN_MASKS[$1]="${DAY_SCREEN_MASKS[$1]:-} --mask $2"; }

day_rewriting() { [ "${REWRITE_PICTURES:-0}" = 1 ]; }
day_whole() { [ "${DAY_STEPS:-all}" = all ]; }

day_picture() {
  local file=$1 name=$2 ref="$DAY_REF/screens/$2.png" diff out masks
  mkdir -p "$ROOT/pictures"
  # A reference per name: a second screen of the same name would be
  # compared with (or written over) the first one's.
  ! grep -qxF -- "$name" "$ROOT/pictures/screens.taken" 2>/dev/null ||
    fail "two screens of the day are named $name (the second $file): each shot needs a name of its own"
  echo "$name" >>"$ROOT/pictures/screens.taken"
  diff="$ROOT/pictures/screen-$name.diff.png"
  # shellcheck disable=SC2206
  masks=(--mask "$DAY_CLOCK_BOX" ${DAY_SCREEN_MASKS[$name]:-})
  if day_rewriting; then
    # A reference that still matches stays as it is.
    if [ ! -e "$ref" ] || ! "$BIN/fbshot" --compare "$ref" "$file" "${masks[@]}" >/dev/null 2>&1; then
      mkdir -p "$DAY_REF/screens"
      cp "$file" "$ref"
    fi
    return
  fi
  [ -e "$ref" ] || fail "no reference picture for the screen $name ($file): $ref is missing (bash scripts/run.sh --rewrite-pictures writes it)"
  if out=$("$BIN/fbshot" --compare "$ref" "$file" "${masks[@]}" --diff "$diff" 2>&1); then
    rm -f "$diff"
    return
  fi
  [ -e "$diff" ] || diff="none (fbshot: $out)"
  fail "the screen $name differs from its reference in ${out%%$'\n'*} pixels outside the masks: $file against $ref; the difference in red: $diff"
}

# The paper once the printer has been still for a second (ten at most): a
# page is written a moment after its cut.
day_paper_still() {
  local newest
  newest=$(stat -c %Y "$ROOT"/paper/* "$ROOT/printsim.log" 2>/dev/null | sort -n | tail -n 1)
  [ $(($(date +%s) - ${newest:-0})) -ge 2 ]
}

day_paper() {
  local out
  LIMIT=10 real_until day_paper_still || true
  if day_rewriting && day_whole && [ -d "$DAY_REF/screens" ]; then
    local ref
    for ref in "$DAY_REF"/screens/*.png; do
      grep -qxF -- "$(basename "$ref" .png)" "$ROOT/pictures/screens.taken" 2>/dev/null || rm -f "$ref"
    done
  fi
  mkdir -p "$ROOT/pictures"
  if ! out=$(python3 - "$ROOT/paper" "$DAY_REF/paper" "$ROOT/pictures" "$BIN/fbshot" \
               "$(day_rewriting && echo rewrite || echo compare)" "$(day_whole && echo whole || echo part)" <<'PY'
import difflib, os, re, struct, subprocess, sys, zlib

paper, refs, pictures, fbshot, mode, whole = sys.argv[1:7]

# The kind of a page by what it says, the first that matches; a page of no
# kind here is a "page".
KINDS = [
    (r"КАССОВЫЙ ЧЕК \(ВОЗВРАТ", "return"),
    (r"КАССОВЫЙ ЧЕК", "receipt"),
    (r"ЧЕК КОРРЕКЦИИ", "correction"),
    (r"ОТЧЕТ О РЕГ\.", "registration"),
    (r"ОТЧЕТ О ПЕРЕРЕГ\.", "reregistration"),
    (r"ОТЧЕТ ОБ ОТКР\. СМ\.", "shift-opening"),
    (r"ОТЧ\. О ЗАКР\. СМ\.", "shift-closing"),
    (r"ОТЧЕТ X ", "x-report"),
    (r"ОТЧЕТ О РАСЧ\.", "settlement-report"),
    (r"ВНЕСЕНИЕ", "cash-in"),
    (r"ИЗЪЯТИЕ|ВЫПЛАТА", "cash-out"),
    (r"ПРОИЗВОДСТВО ЗАВЕРШЕНО", "production"),
    (r"ДИАГНОСТИКА", "core-start"),
]
# The fields that change from run to run, each replaced by its name before
# the texts are compared; a line holding one is masked whole in the picture.
FIELDS = [
    (r"[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}", "<UUID>"),
    (r"\b[0-9A-Fa-f]{2}(?:[:-][0-9A-Fa-f]{2}){5}\b", "<MAC>"),
    (r"\b\d{2}\.\d{2}\.\d{2}(?:\d{2})?\b", "<DATE>"),
    (r"\b\d{2}:\d{2}(?::\d{2})?\b", "<TIME>"),
    (r"(ФПД?(?: ОФД)?:? *)\d+", r"\1<SIGN>"),
    # The alcohol module's slip: its cheque's time and its signature.
    (r"dt=\d{10}", "dt=<DATETIME>"),
    (r"^(?:[0-9A-F]{4} ){7}[0-9A-F]{4}$", "<SIGNATURE>"),
]
# A printed text line is at most a double-height cell (96 dots): a taller
# band of ink is a picture (a QR code: it holds the time and the sign).
TALLEST_LINE = 96


def masked(line):
    for pattern, name in FIELDS:
        line = re.sub(pattern, name, line)
    return line


def png_rows(path):
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(path + " is not a PNG")
    pos, idat, width, height, channels = 8, b"", 0, 0, 1
    while pos < len(data):
        size, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + size]
        pos += 12 + size
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            if depth != 8 or body[12] != 0:
                raise ValueError(path + ": not an 8-bit plain PNG")
            channels = {0: 1, 2: 3, 4: 2, 6: 4}[colour]
        elif kind == b"IDAT":
            idat += body
    raw, stride, rows, prev, p = zlib.decompress(idat), width * channels, [], bytearray(width * channels), 0
    for _ in range(height):
        kind, line = raw[p], bytearray(raw[p + 1:p + 1 + stride])
        p += 1 + stride
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = prev[i]
            c = prev[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        prev = line
    return width, rows


def masks_of(png, text):
    """The rows to mask (full width) of a page: the lines holding a per-run
    field and every picture. Each line of ink is one printed line with
    something visible, in order; None when they cannot be paired."""
    width, rows = png_rows(png)
    bands, start = [], None
    for y, row in enumerate(rows + [b"\xff"]):
        ink = min(row) < 128
        if ink and start is None:
            start = y
        elif not ink and start is not None:
            bands.append((start, y - start))
            start = None
    lines = [l for l in text.split("\n") if l.strip()]
    text_bands = [b for b in bands if b[1] <= TALLEST_LINE]
    if len(text_bands) != len(lines):
        return None
    out = [b for b in bands if b[1] > TALLEST_LINE]
    out += [band for band, line in zip(text_bands, lines) if masked(line) != line]
    return ["%d,%d,%d,%d" % (0, max(0, y - 1), width, h + 2) for y, h in out]


def name_pages():
    pages, seen = [], {}
    for f in sorted(os.listdir(paper)):
        if not re.fullmatch(r"\d{4}\.txt", f) or not os.path.exists(os.path.join(paper, f[:-4] + ".png")):
            continue
        text = open(os.path.join(paper, f), encoding="utf-8").read()
        if not text.strip():
            continue  # the paper fed between documents
        kind = next((k for pattern, k in KINDS if re.search(pattern, text)), "page")
        seen[kind] = seen.get(kind, 0) + 1
        pages.append((os.path.join(paper, f[:-4]), "%s-%d" % (kind, seen[kind]), text))
    return pages


def check(base, name, text):
    """The page against its reference: (a fault, a note), either None."""
    ref = os.path.join(refs, name)
    if not os.path.exists(ref + ".png") or not os.path.exists(ref + ".txt"):
        return ("no reference for the page %s.txt (%s): %s.png and .txt are missing "
                "(bash scripts/run.sh --rewrite-pictures writes them)" % (base, name, ref)), None
    ref_text = open(ref + ".txt", encoding="utf-8").read()
    a, b = [masked(l) for l in ref_text.split("\n")], [masked(l) for l in text.split("\n")]
    if a != b:
        diff = os.path.join(pictures, "paper-%s.diff.txt" % name)
        open(diff, "w", encoding="utf-8").write(
            "\n".join(difflib.unified_diff(a, b, ref + ".txt", base + ".txt", lineterm="")) + "\n")
        return "the page %s.txt (%s) says other than its reference %s.txt: %s" % (base, name, ref, diff), None
    ours, theirs = masks_of(base + ".png", text), masks_of(ref + ".png", ref_text)
    if ours is None or theirs is None:
        if any(masked(l) != l for l in text.split("\n")):
            return None, "%s: its lines could not be paired with the picture's; compared as text only" % name
        ours, theirs = [], []
    diff = os.path.join(pictures, "paper-%s.diff.png" % name)
    args = [fbshot, "--compare", ref + ".png", base + ".png", "--diff", diff]
    for m in sorted(set(ours + theirs)):
        args += ["--mask", m]
    run = subprocess.run(args, capture_output=True, text=True)
    if run.returncode == 0:
        os.remove(diff)
        return None, None
    if not os.path.exists(diff):
        diff = "none (fbshot: %s)" % run.stderr.strip()
    return ("the page %s.png (%s) differs from its reference in %s pixels outside the masks: %s.png; "
            "the difference in red: %s" % (base, name, run.stdout.strip() or "its size, or", ref, diff)), None


pages = name_pages()
if mode == "rewrite":
    # A reference that still matches stays as it is: a rewrite changes only
    # what the review must look at.
    os.makedirs(refs, exist_ok=True)
    names, written = set(), 0
    for base, name, text in pages:
        names.add(name)
        if check(base, name, text)[0] is None:
            continue
        written += 1
        for ext in (".png", ".txt"):
            with open(base + ext, "rb") as src, open(os.path.join(refs, name + ext), "wb") as dst:
                dst.write(src.read())
    if whole == "whole":
        for f in os.listdir(refs):
            if os.path.splitext(f)[0] not in names:
                os.remove(os.path.join(refs, f))
    print("%d of %d pages written to %s" % (written, len(pages), refs))
    sys.exit(0)

faults, notes = [], []
for base, name, text in pages:
    fault, note = check(base, name, text)
    if fault:
        faults.append(fault)
    if note:
        notes.append(note)
for n in notes:
    print("note: " + n)
if whole == "whole":
    names = {name for _, name, _ in pages}
    for f in sorted(os.listdir(refs)) if os.path.isdir(refs) else []:
        if f.endswith(".png") and f[:-4] not in names:
            faults.append("the day printed no page %s, which the reference %s holds" % (f[:-4], os.path.join(refs, f)))
for f in faults:
    print("FAULT " + f)
print("%d pages against their references, %d faults" % (len(pages), len(faults)))
sys.exit(1 if faults else 0)
PY
  ); then
    local faults count
    faults=$(echo "$out" | sed -n 's/^FAULT //p')
    count=$(echo "$faults" | grep -c .)
    echo "$out" | sed 's/^FAULT /--- paper: FAULT /; t; s/^/--- paper: /'
    fail "$(echo "$faults" | head -n 1)$([ "$count" -le 1 ] || echo " (and $((count - 1)) more, above)")"
  fi
  # shellcheck disable=SC2001
  echo "$out" | sed 's/^/--- paper: /'
}
