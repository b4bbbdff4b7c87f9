#!/usr/bin/env bash
# Pictures of the real window in German and English, made on Qt's offscreen
# platform: docs/screenshots/window-de.png and window-en.png.
# The window starts from a small sample configuration (one device, the start
# texts) in a scratch directory; language files of data/ are used when the
# repository has them, else a short English one is written here.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja >/dev/null
cmake --build "$BUILD_DIR" --target download-screenshot instrument-sim >/dev/null
TOOL="$ROOT/$BUILD_DIR/bin/download-screenshot"
mkdir -p docs/screenshots

WORK=$(mktemp -d)
SIM_PID=
trap '[ -n "$SIM_PID" ] && kill "$SIM_PID" 2>/dev/null; rm -rf "$WORK"' EXIT

# The simulated instrument on a pseudo-terminal serves as COM1, so the
# status bar shows a port in use.
"$ROOT/$BUILD_DIR/bin/instrument-sim" --link "$WORK/com1" --time-limit 60000 >/dev/null &
SIM_PID=$!
for _ in $(seq 50); do [ -e "$WORK/com1" ] && break; sleep 0.1; done

# Windows-1252 texts, as the program's own files are.
cp1252() { iconv -f UTF-8 -t WINDOWS-1252; }

write_config() { # $1 directory, $2 language digit
  mkdir -p "$1"
  printf 'Language=%s\r\nVersion=1.0.0\r\nBaud=2,3,4,1,0\r\nCom=\r\nException=\r\n' "$2" >"$1/Update.ini"
  cp1252 >"$1/ProgDevice.ini" <<'INI'
DevStartCmd=1
DeviceNrDef=78000
DeviceNr=78030
DeviceName=Rur 780x
ProgFile1=
ProgFile2=RUR780X.MOT
ProgFile3=
SWKenn1=
SWKenn2=
SWKenn3=
BootLoadKenn=
FlashErase1=
FlashErase2=
FlashErase3=
ProgDefFile=
ProzTyp=0

StarttextD=Bitte das Gerät anschließen, einschalten und OK drücken.
StarttextE=Please connect the instrument, switch it on and press OK.
AbbruchtextD=Kein Gerät gefunden.
AbbruchtextE=No instrument found.
INI
  if [ -f data/Update.Deu ] && [ -f data/Update.Eng ]; then
    cp data/Update.Deu data/Update.Eng "$1/"
  else
    cp1252 >"$1/Update.Eng" <<'LNG'
[UpdateGroupBox]Gerät:=Instrument
[NameLabel]Name::=Name:
[SerLabel]Seriennummer::=Serial number:
[PCBLabel]PCB Nummer ::=PCB number :
[SWLabel]Version::=Version:
[DLLabel]Download-Liste:=Download list
[WaitPanel]Bitte warten ...:=Please wait ...
[StopPanel]Update wird beendet ...:=Closing the update ...
[Bearbeiten]&Datei:=&File
[TG780xProgramming]&Programmieren:=&Programming
[LoadProgFile]Programm-Datei öffnen ...:=Open program file ...
[UpdateEnd]&Beenden:=E&xit
[Sprache]&Sprache:=&Language
[Deutsch]&Deutsch:=&German
[Englisch]&Englisch:=&English
[Help]&Hilfe:=&Help
LNG
    printf '' >"$1/Update.Deu"
  fi
  sed -i 's/$/\r/' "$1/ProgDevice.ini"
}

export QT_QPA_PLATFORM=offscreen
export DOWNLOAD_PORTS="$WORK/com1"
write_config "$WORK/de" 0
write_config "$WORK/en" 1
"$TOOL" "$WORK/de" docs/screenshots/window-de.png
"$TOOL" "$WORK/en" docs/screenshots/window-en.png
echo "docs/screenshots/window-de.png docs/screenshots/window-en.png"
