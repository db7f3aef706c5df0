#!/usr/bin/env bash
# The player's program folder: the executable, libbass.so, libbassenc.so, libkwdecode.so,
# stations.xml and player.ico, beside the files the player writes there
# (favoriten.txt, player.ini, termine.txt, AUFNAHME/). Nothing here ever
# deletes or overwrites those.
#
#   program-folder.sh update    BUILD FOLDER           copy the program files into FOLDER
#   program-folder.sh install   BUILD FOLDER DATA_HOME also the menu entry and icon under DATA_HOME
#   program-folder.sh uninstall FOLDER DATA_HOME       remove program files, menu entry and icon
#   program-folder.sh entry     FOLDER OUTPUT          write the menu entry for FOLDER to OUTPUT
#   program-folder.sh rescue    FOLDER OLD...          move the user's files out of build folders
#                                                      that served as program folder before
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
program_files=(klangwerft-player libbass.so libbassenc.so libkwdecode.so stations.xml player.ico)
user_files=(favoriten.txt player.ini termine.txt AUFNAHME lame)
entry_name=klangwerft-player.desktop
icon_name=klangwerft-player.png

absolute() { mkdir -p "$1" && (cd "$1" && pwd); }

# The executable as the Exec key's argument: quoted when it holds spaces.
# Characters the key would need escaped are refused instead.
exec_argument() {
  if [[ "$1" =~ [\"\`\$\\%] ]]; then
    echo "the path $1 contains one of \" \` \$ \\ %: choose another folder (PREFIX=...)" >&2
    exit 1
  fi
  if [[ "$1" =~ ^[A-Za-z0-9/._+-]+$ ]]; then printf '%s' "$1"; else printf '"%s"' "$1"; fi
}

update() {  # BUILD FOLDER
  cmake --install "$1" --component program --prefix "$(absolute "$2")" >/dev/null
}

entry() {  # FOLDER OUTPUT
  local exe; exe="$(absolute "$1")/klangwerft-player"
  local quoted; quoted="$(exec_argument "$exe")"
  mkdir -p "$(dirname "$2")"
  # Written beside the target and renamed: a menu never reads half an entry.
  local text; text="$(<"$here/../data/$entry_name.in")"
  text="${text//@EXEC@/"$quoted"}"
  printf '%s\n' "${text//@TRYEXEC@/"$exe"}" >"$2.tmp"
  mv -f "$2.tmp" "$2"
}

install_all() {  # BUILD FOLDER DATA_HOME
  update "$1" "$2"
  entry "$2" "$3/applications/$entry_name"
  install -D -m 644 "$here/../data/$icon_name" "$3/icons/hicolor/128x128/apps/$icon_name"
  command -v update-desktop-database >/dev/null && update-desktop-database -q "$3/applications" || true
  echo "installed into $(absolute "$2"), menu entry $3/applications/$entry_name"
}

uninstall() {  # FOLDER DATA_HOME
  for f in "${program_files[@]}"; do rm -f "$1/$f"; done
  rm -f "$2/applications/$entry_name" "$2/icons/hicolor/128x128/apps/$icon_name"
  command -v update-desktop-database >/dev/null && update-desktop-database -q "$2/applications" 2>/dev/null || true
  # The folder goes only when nothing of the user's is left in it.
  rmdir "$1" 2>/dev/null || echo "kept $1: it holds your own files"
}

rescue() {  # FOLDER OLD...
  local folder="$1"; shift
  for old in "$@"; do
    for f in "${user_files[@]}"; do
      [[ -e "$old/$f" ]] || continue
      if [[ -e "$folder/$f" ]]; then
        echo "$old/$f exists in $folder too: move it away by hand, then run make clean again" >&2
        exit 1
      fi
      mkdir -p "$folder"
      mv "$old/$f" "$folder/$f"
      echo "moved $old/$f to $folder/"
    done
  done
}

cmd="${1:-}"; shift || true
case "$cmd" in
  update) update "$1" "$2" ;;
  install) install_all "$1" "$2" "$3" ;;
  uninstall) uninstall "$1" "$2" ;;
  entry) entry "$1" "$2" ;;
  rescue) rescue "$@" ;;
  *) sed -n '2,13p' "$0" >&2; exit 2 ;;
esac
