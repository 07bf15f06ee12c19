/*
 * Holds the viewer page as one string literal whose script paints a recording on two canvases,
 * frame bars above and lanes of spans below. fit() first sets the window left..right from the
 * start of the first frame to the end of the last, then draw() repaints both canvases from DATA
 * and that window. The wheel and drag handlers shift or scale the same window and call draw()
 * again. With DATA null, draw() writes one line of text and paints nothing.
 */
#include "dev/prof_page.h"

namespace kiv {

// DATA.frames is a flat list of start and duration pairs; a chunk is [shift, records], four
// integers per record: label index, start, duration, depth. Start plus shift must share the
// frames' microsecond scale, while DATA.limit is in milliseconds, hence the factor 1000. Depth is
// capped at 62 both where a lane's height is measured and where spans are placed; unequal caps
// would let deep spans run into the next lane. Zooming holds the time under the pointer: window
// 0..1000, pointer at 250, factor 0.8 gives 50..850, with 250 still a quarter in.
const char* const PROF_PAGE = R"PAGE(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>MicroProfiler</title>
<style>
body{margin:0;background:#16181d;color:#ddd;font:12px sans-serif}
#head{padding:6px 10px}
canvas{display:block}
</style></head>
<body><div id="head"></div><canvas id="bars" height="60"></canvas><canvas id="lanes"></canvas>
<script>
"use strict";
const DATA = /*DATA*/null;
const head = document.getElementById("head");
const bars = document.getElementById("bars");
const view = document.getElementById("lanes");
let left = 0, right = 1;
function hue(text) {
  let h = 2166136261;
  for (let i = 0; i < text.length; i++) h = Math.imul(h ^ text.charCodeAt(i), 16777619) >>> 0;
  return "hsl(" + (h % 360) + ",40%,45%)";
}
function draw() {
  if (!DATA) { head.textContent = "No recording in this page."; return; }
  head.textContent = DATA.title + " \u2014 " + DATA.note + " \u2014 limit " + DATA.limit + " ms";
  const w = window.innerWidth;
  bars.width = w; view.width = w;
  const f = DATA.frames, n = f.length / 2;
  const b = bars.getContext("2d");
  b.fillStyle = "#222"; b.fillRect(0, 0, w, bars.height);
  let most = 1;
  for (let i = 0; i < n; i++) most = Math.max(most, f[2 * i + 1]);
  const slot = w / Math.max(n, 1);
  for (let i = 0; i < n; i++) {
    const d = f[2 * i + 1], h = d / most * bars.height;
    b.fillStyle = d > DATA.limit * 1000 ? "#c44" : "#678";
    b.fillRect(i * slot, bars.height - h, Math.max(1, slot - 1), h);
  }
  const rows = [];
  for (const lane of DATA.lanes) {
    let deep = 0;
    for (const c of lane.chunks) for (let i = 3; i < c[1].length; i += 4) deep = Math.max(deep, Math.min(c[1][i], 62));
    rows.push([lane, deep]);
  }
  let height = 20;
  for (const [, deep] of rows) height += (deep + 2) * 14 + 3;
  view.height = height;
  const g = view.getContext("2d");
  g.fillStyle = "#1b1d22"; g.fillRect(0, 0, w, height);
  const k = w / (right - left);
  let y = 4;
  for (const [lane, deep] of rows) {
    g.fillStyle = "#333"; g.fillRect(0, y, w, 14);
    g.fillStyle = "#ccc"; g.fillText(lane.name, 4, y + 11);
    y += 15;
    for (const c of lane.chunks) {
      const shift = c[0], r = c[1];
      for (let i = 0; i + 3 < r.length; i += 4) {
        const a = (r[i + 1] + shift - left) * k, e = a + r[i + 2] * k;
        if (a > w || e < 0) continue;
        const name = r[i] < lane.labels.length ? lane.labels[r[i]] : "?";
        const top = y + Math.min(r[i + 3], 62) * 14;
        g.fillStyle = hue(name);
        g.fillRect(Math.max(a, 0), top, Math.max(e - Math.max(a, 0), 0.7), 13);
        if (e - a > 26) { g.fillStyle = "#fff"; g.fillText(name + " " + (r[i + 2] / 1000).toFixed(3), Math.max(a, 0) + 2, top + 10, e - a - 4); }
      }
    }
    y += (deep + 1) * 14 + 3;
  }
}
function fit() {
  if (!DATA || DATA.frames.length < 2) return;
  left = DATA.frames[0];
  right = DATA.frames[DATA.frames.length - 2] + DATA.frames[DATA.frames.length - 1];
  if (right <= left) right = left + 2;
}
view.addEventListener("wheel", ev => {
  ev.preventDefault();
  const t = left + ev.offsetX / view.width * (right - left);
  const f = ev.deltaY < 0 ? 0.8 : 1.25;
  const width = Math.min(Math.max((right - left) * f, 4), 30000000);
  left = t - (t - left) / (right - left) * width; right = left + width;
  draw();
});
let drag = null;
view.addEventListener("mousedown", ev => { drag = ev.offsetX; });
window.addEventListener("mouseup", () => { drag = null; });
view.addEventListener("mousemove", ev => {
  if (drag === null) return;
  const dt = (ev.offsetX - drag) / view.width * (right - left);
  left -= dt; right -= dt; drag = ev.offsetX; draw();
});
window.addEventListener("resize", draw);
fit();
draw();
</script></body></html>
)PAGE";

}  // namespace kiv
