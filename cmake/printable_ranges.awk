# Reads UnicodeData.txt and writes a C++ table of the code point ranges that
# are printable: letters, marks, numbers, punctuation, symbols and U+0020.
# Usage: awk -v out=FILE -f printable_ranges.awk UnicodeData.txt
BEGIN { FS = ";"; n = 0; open = 0 }
function hex(s,    i, v) {
    v = 0
    for (i = 1; i <= length(s); i++) v = v * 16 + index("0123456789ABCDEF", substr(s, i, 1)) - 1
    return v
}
function printable(cat) { return cat ~ /^[LMNPS]/ }
function add(lo, hi) {
    if (open && lo == last + 1) { last = hi; return }
    if (open) { ranges[n++] = sprintf("{0x%X, 0x%X}", first, last) }
    first = lo; last = hi; open = 1
}
{
    cp = hex($1)
    if ($2 ~ /, First>$/) { rangeStart = cp; next }
    lo = ($2 ~ /, Last>$/) ? rangeStart : cp
    if (printable($3) || cp == 32) add(lo, cp)
}
END {
    if (open) { ranges[n++] = sprintf("{0x%X, 0x%X}", first, last) }
    print "// Generated at build time from the Unicode Character Database." > out
    print "#pragma once" > out
    print "#include <utility>" > out
    print "namespace zintra::generated {" > out
    print "inline constexpr std::pair<char32_t, char32_t> kPrintableRanges[] = {" > out
    for (i = 0; i < n; i++) print "    " ranges[i] "," > out
    print "};" > out
    print "}  // namespace zintra::generated" > out
}
