#!/usr/bin/env bash
# Checks that the layers depend only downward, in the two places a wrong
# dependency can hide:
#   - the CMake target graph (cmake --graphviz): each layer's library links
#     only libraries of layers below it, and `stampwright` reaches no Qt;
#   - the #include lines of each layer's folder: no header of a layer above,
#     and no Qt header but in the folders of the Qt layers (platform/qt/,
#     app/ui/).
# Prints the layers' graph; writes it for Graphviz to BUILD/layers.dot
# (render with: dot -Tsvg BUILD/layers.dot > layers.svg).
#
#   scripts/check-layers.sh [BUILD]     (default build-layers; any build dir works)
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build-layers}

# Bottom to top. A target or folder may depend on those of a lower rank only
# (and on itself).
declare -A RANK=(
  [swimage]=1 [swformats]=2 [swplatform]=3 [swqtloader]=4 [swview]=5 [swapp]=6 [swui]=7
)
declare -A FOLDER_RANK=(
  [image]=1 [formats]=2 [platform]=3 [platform/qt]=4 [view]=5 [app]=6 [app/ui]=7
)
# The folders whose files may include Qt.
declare -A QT_FOLDER=([platform/qt]=1 [app/ui]=1)

status=0
fail() { echo "LAYER ERROR: $*" >&2; status=1; }

# --- the target graph -------------------------------------------------------
mkdir -p "$BUILD/graphviz"
cmake -S "$ROOT" -B "$BUILD" --graphviz="$BUILD/graphviz/targets.dot" >/dev/null
# Edges as "from to", from the comment cmake writes after each edge. An edge
# to a program (drawn as an egg) only orders the build: nothing links it.
programs=$(sed -n 's|.*label = "\([^"]*\)", shape = egg.*|\1|p' "$BUILD/graphviz/targets.dot")
edges=$(sed -n 's|.*"node[0-9]*" -> "node[0-9]*".*// \(.*\) -> \(.*\)$|\1 \2|p' "$BUILD/graphviz/targets.dot" |
  awk -v programs="$programs" 'BEGIN { n = split(programs, p, "\n"); for (i = 1; i <= n; ++i) prog[p[i]] = 1 }
                               !($2 in prog)' | sort -u)

{
  echo "digraph layers {"
  echo "  rankdir=BT;"
  while read -r from to; do
    [ -n "${RANK[$from]:-}" ] && [ -n "${RANK[$to]:-}" ] && [ "$from" != "$to" ] && echo "  \"$from\" -> \"$to\";"
  done <<<"$edges"
  echo "}"
} >"$BUILD/layers.dot"

echo "Layer graph (each library and the libraries it links):"
for target in swui swapp swview swqtloader swplatform swformats swimage; do
  [ -n "$(grep -F "\"$target\"" "$BUILD/graphviz/targets.dot" || true)" ] || continue
  deps=$(awk -v t="$target" '$1 == t && $2 != t { print $2 }' <<<"$edges" | tr '\n' ' ')
  printf '  %-11s -> %s\n' "$target" "${deps:-(nothing)}"
done

while read -r from to; do
  [ "$from" = "$to" ] && continue
  rf=${RANK[$from]:-}
  rt=${RANK[$to]:-}
  if [ -n "$rf" ] && [ -n "$rt" ] && [ "$rt" -ge "$rf" ]; then
    fail "$from links $to, which is not below it"
  fi
done <<<"$edges"

# Everything `stampwright` reaches, transitively: no Qt library among it.
reach=stampwright
frontier=stampwright
while [ -n "$frontier" ]; do
  next=""
  for node in $frontier; do
    for to in $(awk -v t="$node" '$1 == t { print $2 }' <<<"$edges"); do
      case " $reach " in *" $to "*) ;; *) reach="$reach $to"; next="$next $to" ;; esac
    done
  done
  frontier=$next
done
for node in $reach; do
  case $node in
    Qt6::moc | Qt6::uic | Qt6::rcc) ;;  # build tools, not linked
    Qt*) fail "stampwright reaches $node: the one-shot program must link no Qt" ;;
  esac
done

# --- the includes -----------------------------------------------------------
folder_of_include() {  # "app/ui/x.h" -> app/ui, "formats/png/png.h" -> formats
  case $1 in
    app/ui/*) echo app/ui ;;
    platform/qt/*) echo platform/qt ;;
    */*) echo "${1%%/*}" ;;
  esac
}
# Each format family's folder belongs to the formats layer.
format_families=$(cd "$ROOT" && find formats -mindepth 1 -maxdepth 1 -type d | sort)
for folder in image formats $format_families platform platform/qt view app app/ui; do
  rank=${FOLDER_RANK[$folder]:-${FOLDER_RANK[${folder%%/*}]}}
  for file in "$ROOT/$folder"/*.cpp "$ROOT/$folder"/*.h; do
    [ -e "$file" ] || continue
    name=${file#"$ROOT"/}
    [ "$name" = app/main.cpp ] && continue  # the entry point sits above every layer
    while IFS= read -r inc; do
      target=$(folder_of_include "$inc")
      [ -n "$target" ] || continue
      trank=${FOLDER_RANK[$target]:-}
      if [ -n "$trank" ] && [ "$trank" -gt "$rank" ]; then
        fail "$name includes $inc, from a layer above it"
      fi
    done < <(sed -n 's|^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*|\1|p' "$file")
    if [ -z "${QT_FOLDER[$folder]:-}" ] && grep -Eq '^[[:space:]]*#[[:space:]]*include[[:space:]]*<Q' "$file"; then
      fail "$name includes Qt outside the Qt layers' folders"
    fi
  done
done

if [ "$status" -eq 0 ]; then
  echo "Layers: every dependency runs downward."
fi
exit "$status"
