#!/usr/bin/env bash
# Pictures of the window for the README: starts the window under Xvfb with sample data on a
# private network segment (network namespaces of its own, two window-free participants
# beside it, who send it a message each), and saves main-window.png, find-bar.png,
# archive-page.png, page-board.png, options-dialog.png, message-edit-dialog.png,
# network-doctor.png, message-box.png and about-box.png into docs/ (or the folder given).
# With ZORVA_SCREENSHOT_LANGUAGE=en the window and the sample messages are English (the
# window is started with LANG=en_US.UTF-8). Needs root, Xvfb and openbox
# (scripts/install-deps.sh).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$(mkdir -p "${1:-$root/docs}" && cd "${1:-$root/docs}" && pwd)"
bin="${ZORVA_BIN:-$root/build/zorva}"
if [[ $EUID -ne 0 ]]; then
  echo "screenshots.sh: needs root for its network namespaces" >&2
  exit 1
fi
if [[ ! -x "$bin" ]] || ! "$bin" --has-window; then
  bash "$root/scripts/build.sh" "$root/build" >/dev/null
fi

language="${ZORVA_SCREENSHOT_LANGUAGE:-ja}"
case "$language" in
  ja) locale=ja_JP.UTF-8 ;;
  en) locale=en_US.UTF-8 ;;
  *) echo "screenshots.sh: ZORVA_SCREENSHOT_LANGUAGE is ja or en" >&2; exit 2 ;;
esac

# shellcheck source=../tests/gui/segment.sh
source "$root/tests/gui/segment.sh"
work="$(mktemp -d /tmp/zorva-shots.XXXXXX)"
trap 'segment_down; rm -rf "$work"' EXIT
segment_up "zvshot$$" 3

for name in taro hanako jiro; do
  mkdir -p "$work/$name"
  printf '[Zorva]\r\nusername=%s\r\n' "$name" >"$work/$name/Zorva.ini"
done
record() {  # minutes-ago recipients sender body
  printf '%s\r\n%s\r\n%s\r\n%s<BR>\r\n' "$(date -d "-$1 min" '+%Y/%m/%d %H:%M:%S')[$(date -d "-$1 min" +%N | cut -c1-3)]" "$2" "$3" "$4"
}
# A page of the circle's own, and an archive the rotation once left.
notes="$work/taro/notes.html"
link() { printf '<BR><a href ="file://%s">file://%s</a>' "$notes" "$notes"; }
if [[ $language == en ]]; then
  printf '<html><head><meta charset="utf-8"><title>Weekly meeting</title></head><body><h1>Weekly meeting</h1><ul><li>10:00 3F-B</li><li>Agenda: the new reception system</li><li>Papers: shared folder</li></ul></body></html>' >"$notes"
  {
    record 4000 "" jiro "Here are last month's minutes."
    record 3990 "" hanako "Thanks, I've read them."
    record 3980 " jiro " taro "I'll share next month's plan too."
  } >"$work/taro/message1.txt"
  {
    record 50 "" jiro "I put up the notes for the meeting$(link)"
    record 45 "" hanako "May I add one item to the agenda?$(link)"
    record 42 "" hanako "Good morning. Today's meeting is at 10 in room 3F-B."
    record 38 "" jiro "Got it! The slides are in the shared folder &amp; I'll print them too."
    record 25 " hanako  jiro " taro "The table on this page is useful<BR><a href =\"https://www.example.com/\">https://www.example.com/</a>"
    record 12 "" hanako "Thanks, I'll have a look."
    record 8 " hanako  jiro " taro "I'll present the reception system myself$(link)"
  } >"$work/taro/message.txt"
  later=("About the 10 o'clock meeting: it moved to room 3F-A." "OK, I'll be a few minutes late <(_ _)>")
else
  printf '<html><head><meta charset="utf-8"><title>週次ミーティング</title></head><body><h1>週次ミーティング</h1><ul><li>10:00 3F-B</li><li>議題: 新しい受付システム</li><li>資料: 共有フォルダ</li></ul></body></html>' >"$notes"
  {
    record 4000 "" jiro "先月の議事録です。"
    record 3990 "" hanako "ありがとうございます、確認しました。"
    record 3980 " jiro " taro "来月の予定も共有します。"
  } >"$work/taro/message1.txt"
  {
    record 50 "" jiro "ミーティングのメモを置きました$(link)"
    record 45 "" hanako "議題に一つ追加してもいいですか？$(link)"
    record 42 "" hanako "おはようございます。今日の打ち合わせは 10 時から 3F-B です。"
    record 38 "" jiro "了解です！資料は共有フォルダに置きました &amp; 印刷もしておきます。"
    record 25 " hanako  jiro " taro "このページの表が参考になります<BR><a href =\"https://www.example.com/\">https://www.example.com/</a>"
    record 12 "" hanako "ありがとう。見ておきます。"
    record 8 " hanako  jiro " taro "受付システムの件は私から説明します$(link)"
  } >"$work/taro/message.txt"
  later=("10 時の件、会議室が 3F-A に変わりました。" "わかりました。少し遅れます <(_ _)>")
fi

segment_spawn 2 "$work/hanako.log" sh -c "cd '$work/hanako' && exec '$bin' --headless"
segment_spawn 3 "$work/jiro.log" sh -c "cd '$work/jiro' && exec '$bin' --headless"
sleep 3
# Under a window manager, so that the pictures show the frames and titles a user sees.
segment_spawn 1 "$work/window.log" env -u LC_ALL -u LC_MESSAGES LANG="$locale" \
  ZORVA_SCREENSHOT_PEERS=3 ZORVA_SCREENSHOT_SETTLE_MS=5000 ZORVA_SCREENSHOT_PAGE="$notes" \
  sh -c "cd '$work/taro' && exec bash '$root/tests/gui/with_window_manager.sh' '$bin' --screenshot '$out'"
window_pid="${SEGMENT_PIDS[-1]}"

# Once the window lists all three, the others send it a message each.
for ((n = 0; n < 400; n++)); do
  [[ "$(grep -c . "$work/taro/iplist.txt" 2>/dev/null || true)" -ge 6 ]] && break
  sleep 0.1
done
segment_exec 2 sh -c "cd '$work/hanako' && '$bin' send --to '$(segment_addr 1)' \"\$1\"" sh "${later[0]}" || true
segment_exec 3 sh -c "cd '$work/jiro' && '$bin' send --to '$(segment_addr 1)' \"\$1\"" sh "${later[1]}" || true

for ((n = 0; n < 900; n++)); do
  kill -0 "$window_pid" 2>/dev/null || break
  sleep 0.1
done
grep '^screenshot:' "$work/window.log" || { cat "$work/window.log" >&2; exit 1; }
