#!/usr/bin/env bash
# Every function a test class declares under "slots:" must be one its binary runs. moc reads a
# test file with a lexer of its own: a raw string it misreads (a brace inside one, say) ends its
# view of the class early, the later slots compile but are never registered, and QtTest, CTest
# and a run of each function alone all stay green without them. This compares what each file
# declares with what the class's binary lists under -functions.
# Usage: DeclaredTestSlots.sh <tests source folder> <tests build folder>
# A layer's binary is <build>/<layer>/tests_<layer>; the classes are those QV_REGISTER_TEST names.
set -uo pipefail
sources="$1"
binaries="$2"

# Prints "<class> <function>" for each test function a file declares: members named in a
# slots section of a class the file registers, as "void name()" at the class's own indentation.
declared_slots() {
  awk '
    /^QV_REGISTER_TEST\(/ { sub(/^QV_REGISTER_TEST\(/, ""); sub(/\).*/, ""); registered[$0] = 1 }
    /^(class|struct) [A-Za-z_][A-Za-z0-9_]*/ {
      name = $2; sub(/[^A-Za-z0-9_].*/, "", name); current = name; inSlots = 0; next
    }
    /^};/ { current = ""; inSlots = 0; next }
    current == "" { next }
    /^ *(private|public|protected) +(slots|Q_SLOTS) *:/ { inSlots = 1; next }
    /^ *(private|public|protected|signals|Q_SIGNALS) *:/ { inSlots = 0; next }
    inSlots && /^    void [A-Za-z_][A-Za-z0-9_]*\(\)( const)?( override)? *(\{.*|;)? *$/ {
      fn = $2; sub(/\(.*/, "", fn)
      if (fn ~ /_data$/ || fn ~ /^(initTestCase|cleanupTestCase|init|cleanup)$/) next
      found[current] = found[current] " " fn
    }
    END { for (c in found) if (c in registered) { n = split(found[c], fns, " "); for (i = 1; i <= n; ++i) print c, fns[i] } }
  ' "$1"
}

failures=0
checked=0
while IFS= read -r -d '' file; do
  relative="${file#"$sources"/}"
  layer="${relative%%/*}"
  binary="$binaries/$layer/tests_$layer"
  declared="$(declared_slots "$file")"
  [ -n "$declared" ] || continue
  if [ ! -x "$binary" ]; then
    echo "$relative: no test binary at $binary"
    failures=$((failures + 1))
    continue
  fi
  for class in $(cut -d' ' -f1 <<<"$declared" | sort -u); do
    listed="$(QT_QPA_PLATFORM=offscreen timeout 30 "$binary" "$class" -functions 2>/dev/null | sed -n 's/^\([A-Za-z_][A-Za-z0-9_]*\)()$/\1/p')"
    checked=$((checked + 1))
    while read -r _ function; do
      if ! grep -qx "$function" <<<"$listed"; then
        echo "$relative: $class::$function is declared as a test function but $binary does not register it (a raw string or a macro may stop moc)"
        failures=$((failures + 1))
      fi
    done < <(grep "^$class " <<<"$declared")
  done
done < <(find "$sources" -path "$sources/*/declared-slots" -prune -o -name '*Test.cpp' -print0 | sort -z)

echo "$checked test classes checked, $failures declared test functions not registered"
[ "$checked" -gt 0 ] && [ "$failures" -eq 0 ]
