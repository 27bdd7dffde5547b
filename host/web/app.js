// The live page of modbus-ascii-panel: watch tables over LB and LW, the
// masters, the counters and the trace, kept up to date by the program's
// event stream (/api/events, at most ten updates a second, only what
// changed). Every text from the program goes into the page as text
// (textContent), never as HTML.
"use strict";

const FORMATS = {
  LW: [
    ["dec", "decimal"], ["hex", "hex"], ["signed", "signed"],
    ["float32", "32-bit float"], ["int32", "32-bit signed"], ["uint32", "32-bit unsigned"],
    ["bits", "bits"],
  ],
  LB: [["bit", "bits"], ["dec", "byte value"]],
};
const WIDE = new Set(["float32", "int32", "uint32"]);
const STORE_KEY = "modbus-ascii-panel.tables";
const DEFAULT_TABLES = [
  { area: "LW", start: 0, count: 20, format: "dec", order: "hi" },
  { area: "LB", start: 0, count: 16, format: "bit", order: "hi" },
];

// {area, start, count, format, order, values[], changed[], cells[]}; a table
// the page cannot show has only {key, error}: the text it was given, and why.
let tables = [];
let writes = false;
let limits = { maxAddress: 60000, maxCount: 1000, maxTables: 16 };
let stream = null;
let streamRefused = false;  // the message shown is why the stream was refused
let clockOffset = 0;  // the program's clock minus ours, in ms
let utcOffsetMs = 0;  // the program's local time minus UTC, in ms
let masters = [];
const HIGHLIGHT_MS = 1000;
const highlighted = new Map();  // cell -> when it last changed (our clock)

const $ = (selector) => document.querySelector(selector);

function el(tag, props, ...children) {
  const node = document.createElement(tag);
  Object.assign(node, props || {});
  for (const child of children)
    node.append(child);  // strings become text nodes
  return node;
}

function showMessage(text) {
  const box = $("#message");
  box.textContent = text;
  box.hidden = !text;
}

// --- the tables a user set up: in the URL, and kept in local storage ---

function tableKey(t) {
  return t.error ? t.key : [t.area, t.start, t.count, t.format, t.order].join(":");
}

// AREA:START:COUNT[:FORMAT[:ORDER]], as tableKey writes it. What cannot be a
// table is kept as it is, with the reason: it is shown in its place, and the
// other tables go on.
function parseTableKey(key) {
  const [area, start, count, format, order, ...rest] = key.split(":");
  const bad = (why) => ({ key, error: `table "${key}": ${why}` });
  if (!FORMATS[area])
    return bad(`no area "${area}" (LW or LB)`);
  const whole = (text) => /^\d+$/.test(text || "");
  if (!whole(start))
    return bad(`the start "${start === undefined ? "" : start}" is not a whole number`);
  if (!whole(count))
    return bad(`the count "${count === undefined ? "" : count}" is not a whole number`);
  const formats = FORMATS[area].map((f) => f[0]);
  if (format !== undefined && !formats.includes(format))
    return bad(`no format "${format}" for ${area} (${formats.join(", ")})`);
  if (order !== undefined && order !== "hi" && order !== "lo")
    return bad(`no word order "${order}" (hi or lo)`);
  if (rest.length)
    return bad("more than AREA:START:COUNT:FORMAT:ORDER");
  return {
    area, start: Number(start), count: Number(count),
    format: format || formats[0], order: order || "hi",
  };
}

// The tables that are shown live: the event stream's tables, in order.
function liveTables() {
  return tables.filter((t) => !t.error);
}

// Asks the program whether it serves each table's range (its message says
// what is wrong with one); a table it refuses becomes an error in its place.
async function checkRanges() {
  await Promise.all(liveTables().map(async (t) => {
    const query = new URLSearchParams({ area: t.area, start: t.start, count: t.count });
    try {
      const response = await fetch("api/values?" + query);
      if (response.ok)
        return;
      const answer = await response.json().catch(() => ({}));
      const key = tableKey(t);
      for (const name of Object.keys(t))
        delete t[name];
      Object.assign(t, { key, error: `table "${key}": ${answer.error || "HTTP " + response.status}` });
    } catch (e) {
      // The program does not answer: the stream says so.
    }
  }));
}

function loadSetup() {
  const fromUrl = new URLSearchParams(location.hash.slice(1)).get("t");
  let keys = null;
  if (fromUrl !== null)
    keys = fromUrl ? fromUrl.split(",") : [];
  else {
    try { keys = JSON.parse(localStorage.getItem(STORE_KEY)); } catch (e) { keys = null; }
  }
  if (!Array.isArray(keys))
    return DEFAULT_TABLES.map((t) => Object.assign({}, t));
  return keys.filter((key) => typeof key === "string" && key !== "").map(parseTableKey);
}

function saveSetup() {
  const keys = tables.map(tableKey);
  try { localStorage.setItem(STORE_KEY, JSON.stringify(keys)); } catch (e) { /* private mode */ }
  history.replaceState(null, "", "#t=" + keys.join(","));
}

// --- value formats ---

function rowsOf(t) {
  const step = WIDE.has(t.format) ? 2 : 1;
  const rows = [];
  for (let i = 0; i < t.count; i += step)
    rows.push(i);
  return rows;
}

function pair(t, i) {
  const a = t.values[i], b = t.values[i + 1];
  if (a === undefined || b === undefined)
    return null;
  const high = t.order === "hi" ? a : b, low = t.order === "hi" ? b : a;
  return ((high << 16) | low) >>> 0;
}

function formatValue(t, i) {
  const v = t.values[i];
  if (v === undefined)
    return "";
  switch (t.format) {
    case "hex": return "0x" + v.toString(16).toUpperCase().padStart(4, "0");
    case "signed": return String(v >= 0x8000 ? v - 0x10000 : v);
    case "bits": return v.toString(2).padStart(16, "0").replace(/(\d{4})(?=\d)/g, "$1 ");
    case "bit": return String(v);
    case "dec": return String(v);
  }
  const u = pair(t, i);
  if (u === null)
    return "(one word)";
  if (t.format === "uint32")
    return String(u);
  if (t.format === "int32")
    return String(u | 0);
  const view = new DataView(new ArrayBuffer(4));
  view.setUint32(0, u);
  return String(Number(view.getFloat32(0).toPrecision(7)));
}

// The words (or bits) to write for what a user typed in a cell of format t.
function parseInput(t, text) {
  const s = text.trim();
  const fail = (why) => { throw new Error(`"${text}" ${why}`); };
  const integer = (low, high) => {
    const n = t.format === "hex" ? Number(s.startsWith("0x") || s.startsWith("0X") ? s : "0x" + s)
      : (/^[-+]?\d+$/.test(s) ? Number(s) : NaN);
    if (!Number.isInteger(n))
      fail(t.format === "hex" ? "is not a hexadecimal number" : "is not a whole number");
    if (n < low || n > high)
      fail(`does not fit: expected ${low} to ${high}`);
    return n;
  };
  switch (t.format) {
    case "bit":
      if (s !== "0" && s !== "1")
        fail("is not a bit: expected 0 or 1");
      return [Number(s)];
    case "dec": return [integer(0, t.area === "LB" ? 1 : 65535)];
    case "hex": return [integer(0, 0xFFFF)];
    case "signed": return [integer(-32768, 32767) & 0xFFFF];
    case "bits": {
      const b = s.replace(/\s+/g, "");
      if (!/^[01]{1,16}$/.test(b))
        fail("is not up to 16 bits of 0 and 1");
      return [parseInt(b, 2)];
    }
  }
  let u;
  if (t.format === "float32") {
    const n = Number(s);
    if (s === "" || Number.isNaN(n))
      fail("is not a number");
    const view = new DataView(new ArrayBuffer(4));
    view.setFloat32(0, n);
    if (Number.isFinite(n) && !Number.isFinite(view.getFloat32(0)))
      fail("does not fit a 32-bit float");
    u = view.getUint32(0);
  } else if (t.format === "int32") {
    u = integer(-2147483648, 2147483647) >>> 0;
  } else {
    u = integer(0, 4294967295);
  }
  const high = Math.floor(u / 0x10000), low = u % 0x10000;
  return t.order === "hi" ? [high, low] : [low, high];
}

// --- watch tables ---

// A time of the program's clock as its trace prints one, in its local time:
// "2026-12-25 05:02:24.399". The page may be open on another machine in
// another time zone: it still reads as the trace beside it.
function timeText(ms) {
  if (!ms)
    return "";
  const d = new Date(ms + utcOffsetMs);
  const two = (n) => String(n).padStart(2, "0");
  return `${d.getUTCFullYear()}-${two(d.getUTCMonth() + 1)}-${two(d.getUTCDate())} `
    + `${two(d.getUTCHours())}:${two(d.getUTCMinutes())}:${two(d.getUTCSeconds())}.`
    + String(d.getUTCMilliseconds()).padStart(3, "0");
}

// The reference a PLC register map gives an address, counted from 1 with the
// table's digit in front: 400001 for LW 0, 000001 for LB 0. Six digits, as
// LW and LB have more than 9,999 addresses.
function reference(area, address) {
  return (area === "LW" ? "4" : "0") + String(address + 1).padStart(5, "0");
}

function renderTables() {
  const box = $("#tables");
  box.textContent = "";
  tables.forEach((t, index) => {
    const remove = el("button", { type: "button", title: "remove this table" }, "✕");
    remove.onclick = () => { tables.splice(index, 1); saveSetup(); renderTables(); connect(); };
    if (t.error) {
      const card = el("div", { className: "table-card table-error" },
        el("div", { className: "title" }, el("span", {}, t.key), remove),
        el("p", { className: "error" }, t.error));
      card.dataset.table = t.key;
      box.append(card);
      return;
    }
    const formats = el("select", { title: "format" });
    for (const [value, label] of FORMATS[t.area])
      formats.append(el("option", { value, selected: value === t.format }, label));
    formats.onchange = () => { t.format = formats.value; saveSetup(); renderTables(); };
    const order = el("select", { title: "word order", hidden: !WIDE.has(t.format) },
      el("option", { value: "hi", selected: t.order === "hi" }, "high word first"),
      el("option", { value: "lo", selected: t.order === "lo" }, "low word first"));
    order.onchange = () => { t.order = order.value; saveSetup(); renderTables(); };

    const body = el("tbody");
    t.cells = [];
    t.dirty = new Set();
    t.rowHeight = 0;
    for (const i of rowsOf(t)) {
      const address = t.start + i;
      const value = el("td", { className: "value" }, formatValue(t, i));
      value.dataset.cell = `${t.area}:${address}`;
      const when = el("td", { className: "when" }, timeText(changedAt(t, i)));
      if (writes) {
        value.classList.add("editable");
        value.title = "click to write";
        value.onclick = () => edit(t, i, value);
      }
      body.append(el("tr", {}, el("td", { className: "plot" }, plotBox(t, i)),
        el("td", { className: "addr" }, `${t.area} ${address}`),
        el("td", { className: "ref" }, reference(t.area, address)), value, when));
      t.cells[i] = { value, when };
    }
    const last = t.start + t.count - 1;
    const card = el("div", { className: "table-card" },
      el("div", { className: "title" }, el("span", {}, `${t.area} ${t.start}–${last}`),
        el("span", { className: "ref" }, `${reference(t.area, t.start)}–${reference(t.area, last)}`),
        formats, order, remove),
      t.scroll = el("div", { className: "scroll" }, el("table", {},
        el("thead", {}, el("tr", {}, el("th", { title: "plot the value in the chart" }, "Plot"),
          el("th", {}, "Address"), el("th", { title: "counted from 1" }, "Reference"),
          el("th", {}, "Value"), el("th", {}, "Changed"))),
        body)));
    t.scroll.onscroll = () => showDirty(t);
    card.append(chartBox(t));
    card.dataset.table = tableKey(t);
    box.append(card);
  });
}

// Whether a row is in view in its table's scrolled box. A long table
// changing ten times a second would cost the browser much; rows out of view
// are brought up to date when they scroll into it.
function inView(t, row) {
  if (!t.rowHeight) {
    const first = t.cells[0] && t.cells[0].value.parentElement;
    t.rowHeight = first ? first.offsetHeight : 0;
    if (!t.rowHeight)
      return true;
  }
  const step = WIDE.has(t.format) ? 2 : 1;
  const top = (row / step) * t.rowHeight;
  const header = t.rowHeight;  // the column titles above the rows
  return top + 2 * header >= t.view.top && top <= t.view.top + t.view.height;
}

// Read once before a batch of cells is written: reading the box's scroll
// position after each write would lay the page out again every time.
function measureView(t) {
  t.view = { top: t.scroll.scrollTop, height: t.scroll.clientHeight };
}

// When a row's value last changed (either word of a 32-bit value); 0: not seen.
function changedAt(t, row) {
  const first = t.changed[row] || 0;
  return WIDE.has(t.format) ? Math.max(first, t.changed[row + 1] || 0) : first;
}

function showDirty(t) {
  measureView(t);
  for (const row of t.dirty) {
    if (inView(t, row)) {
      t.dirty.delete(row);
      const when = changedAt(t, row);
      showCell(t, row, when > 0 && Date.now() + clockOffset - when < HIGHLIGHT_MS);
    }
  }
}

function showCell(t, i, flash) {
  const cell = t.cells[i] || t.cells[i - 1];
  if (!cell)
    return;
  const row = t.cells[i] ? i : i - 1;
  if (!inView(t, row)) {
    t.dirty.add(row);
    return;
  }
  if (cell.value.querySelector("input"))
    return;  // being edited: the new value shows when the edit ends
  cell.value.textContent = formatValue(t, row);
  cell.when.textContent = timeText(changedAt(t, row));
  if (flash) {
    // Highlighted until a second after its last change; one sweep a
    // quarter second takes the highlight off, with no layout per cell.
    cell.value.classList.add("changed");
    highlighted.set(cell.value, Date.now());
  }
}

function fadeHighlights() {
  const now = Date.now();
  for (const [node, when] of highlighted) {
    if (now - when >= HIGHLIGHT_MS) {
      node.classList.remove("changed");
      highlighted.delete(node);
    }
  }
}

function edit(t, i, cell) {
  if (cell.querySelector("input"))
    return;
  const input = el("input", { value: formatValue(t, i) });
  cell.textContent = "";
  cell.append(input);
  input.focus();
  input.select();
  const done = () => { cell.textContent = formatValue(t, i); };
  input.onkeydown = async (event) => {
    if (event.key === "Escape") {
      done();
    } else if (event.key === "Enter") {
      let values;
      try {
        values = parseInput(t, input.value);
      } catch (e) {
        showMessage(e.message);
        return;
      }
      if (await write(t.area, t.start + i, values))
        done();
    }
  };
  input.onblur = () => setTimeout(done, 0);
}

async function write(area, address, values) {
  try {
    const response = await fetch("api/write", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ area, address, values }),
    });
    const answer = await response.json().catch(() => ({}));
    if (!response.ok) {
      showMessage(`${area} ${address} not written: ${answer.error || "HTTP " + response.status}`);
      return false;
    }
    showMessage("");
    return true;
  } catch (e) {
    showMessage(`${area} ${address} not written: the program does not answer`);
    return false;
  }
}

async function addTable(event) {
  event.preventDefault();
  const form = event.target;
  const t = {
    area: form.area.value, start: Number(form.start.value), count: Number(form.count.value),
    format: form.format.value, order: form.order.value, values: [], changed: [],
  };
  if (tables.length >= limits.maxTables) {
    showMessage(`at most ${limits.maxTables} tables`);
    return;
  }
  // The program checks the range and says what is wrong with it.
  const query = new URLSearchParams({ area: t.area, start: form.start.value, count: form.count.value });
  const response = await fetch("api/values?" + query);
  const answer = await response.json().catch(() => ({}));
  if (!response.ok) {
    showMessage("table not added: " + (answer.error || "HTTP " + response.status));
    return;
  }
  showMessage("");
  tables.push(t);
  saveSetup();
  renderTables();
  connect();
}

function fillFormats() {
  const form = $("#add-table");
  const formats = form.format;
  formats.textContent = "";
  for (const [value, label] of FORMATS[form.area.value])
    formats.append(el("option", { value }, label));
}

// --- masters, counters, trace ---

function duration(ms) {
  const s = Math.max(0, Math.floor(ms / 1000));
  if (s < 60) return `${s} s`;
  if (s < 3600) return `${Math.floor(s / 60)} min ${s % 60} s`;
  return `${Math.floor(s / 3600)} h ${Math.floor(s / 60) % 60} min`;
}

// The masters connected, then those that left lately, the last to leave
// first (the program keeps the last few).
function renderMasters() {
  const body = $("#masters tbody");
  body.textContent = "";
  const now = Date.now() + clockOffset;
  for (const m of masters) {
    body.append(el("tr", { className: m.left ? "gone" : "" },
      el("td", {}, m.kind), el("td", {}, m.address),
      el("td", {}, timeText(m.since)), el("td", { className: "left" }, timeText(m.left)),
      el("td", {}, String(m.requests)), el("td", {}, String(m.exceptions)),
      el("td", {}, m.left ? "" : duration(now - (m.lastFrame || m.since)))));
  }
  $("#no-masters").hidden = masters.some((m) => !m.left);
}

function renderCounters(rows) {
  const body = $("#counters tbody");
  body.textContent = "";
  for (const [name, value] of rows)
    body.append(el("tr", {}, el("td", {}, name), el("td", {}, value)));
}

function addTrace(lines) {
  const box = $("#trace");
  const atEnd = box.scrollTop + box.clientHeight >= box.scrollHeight - 4;
  for (const [, text] of lines)
    box.append(el("div", {}, text));
  while (box.childElementCount > 200)
    box.firstElementChild.remove();
  if (atEnd)
    box.scrollTop = box.scrollHeight;
}

// --- charts: the plotted values of each table, and requests per second ---
//
// Drawn in the page as SVG. What they draw is kept here only, in rings of
// fixed size: a value's changes (at most one an update, ten a second, so
// 15 minutes fit), and one count of requests and exceptions a second. The
// program keeps no history for them: the values come with the event
// stream, the counts are the differences of its counters.

const ZOOMS_MIN = [1, 5, 15];
const DEFAULT_ZOOM_MIN = 5;
const WINDOW_MS = 15 * 60 * 1000;  // the longest zoom
const MAX_PLOTTED = 8;  // values plotted per table
const POINTS_PER_VALUE = WINDOW_MS / 100;  // one change an update, ten a second
const RATE_SECONDS = WINDOW_MS / 1000;
const PLOT_KEY = "modbus-ascii-panel.plots";
const COLOURS = ["#1f6fb4", "#d9480f", "#2b8a3e", "#9c36b5", "#e8590c", "#0b7285", "#c2255c", "#5c940d"];
const SVG = "http://www.w3.org/2000/svg";
const CHART_W = 440, CHART_H = 180, MARGIN = { left: 58, right: 8, top: 8, bottom: 20 };
const RATES_W = 360, RATES_H = 120;
const DRAW_PERIOD_MS = 500;

// A ring of the last `capacity` items, oldest first.
class Ring {
  constructor(capacity) {
    this.capacity = capacity;
    this.items = new Array(capacity);
    this.start = 0;
    this.size = 0;
  }
  push(item) {
    if (this.size < this.capacity) {
      this.items[(this.start + this.size++) % this.capacity] = item;
    } else {
      this.items[this.start] = item;
      this.start = (this.start + 1) % this.capacity;
    }
  }
  at(i) { return this.items[(this.start + i) % this.capacity]; }
  last() { return this.size ? this.at(this.size - 1) : undefined; }
  toArray() {
    const out = [];
    for (let i = 0; i < this.size; ++i)
      out.push(this.at(i));
    return out;
  }
  clear() { this.start = 0; this.size = 0; this.items = new Array(this.capacity); }
}

function svg(tag, attributes, ...children) {
  const node = document.createElementNS(SVG, tag);
  for (const [name, value] of Object.entries(attributes || {}))
    node.setAttribute(name, String(value));
  for (const child of children)
    node.append(child);  // strings become text nodes
  return node;
}

// The rows a user chose to plot, per table, kept in local storage.
function loadPlotted(t) {
  try {
    const all = JSON.parse(localStorage.getItem(PLOT_KEY)) || {};
    const rows = all[tableKey(t)];
    if (Array.isArray(rows))
      return rows.filter((r) => Number.isInteger(r) && r >= 0 && r < t.count).slice(0, MAX_PLOTTED);
  } catch (e) { /* none kept */ }
  return [];
}

function savePlotted(t) {
  try {
    const all = JSON.parse(localStorage.getItem(PLOT_KEY)) || {};
    all[tableKey(t)] = [...t.plot.rows];
    localStorage.setItem(PLOT_KEY, JSON.stringify(all));
  } catch (e) { /* private mode */ }
}

// A table's chart model: the rows plotted, a ring of {time, value, change}
// for each, and the zoom. The values of another format are other numbers:
// a new format starts the chart afresh.
function plotOf(t) {
  const shape = `${t.format}:${t.order}`;
  if (!t.plot || t.plot.shape !== shape) {
    const rows = t.plot ? [...t.plot.rows] : loadPlotted(t);
    t.plot = { shape, rows: new Set(rows), series: new Map(), zoom: t.plot ? t.plot.zoom : DEFAULT_ZOOM_MIN };
    for (const row of rows)
      t.plot.series.set(row, new Ring(POINTS_PER_VALUE));
  }
  return t.plot;
}

// A row's value as a number to plot (the word for "bits").
function numericValue(t, row) {
  const v = t.values[row];
  if (v === undefined)
    return undefined;
  if (t.format === "signed")
    return v >= 0x8000 ? v - 0x10000 : v;
  if (!WIDE.has(t.format))
    return v;
  const u = pair(t, row);
  if (u === null)
    return undefined;
  if (t.format === "uint32")
    return u;
  if (t.format === "int32")
    return u | 0;
  const view = new DataView(new ArrayBuffer(4));
  view.setUint32(0, u);
  return view.getFloat32(0);
}

function same(a, b) { return a === b || (Number.isNaN(a) && Number.isNaN(b)); }

// Called with every update of the table: a point for each plotted value
// that changed (or that has none yet).
function recordPlot(t, now) {
  const plot = plotOf(t);
  for (const row of plot.rows) {
    const v = numericValue(t, row);
    if (v === undefined)
      continue;
    const ring = plot.series.get(row);
    const last = ring.last();
    if (!last || !same(last.value, v)) {
      ring.push({ time: now, value: v, change: last !== undefined });
    }
  }
}

function plotBox(t, row) {
  const plot = plotOf(t);
  const box = el("input", { type: "checkbox", checked: plot.rows.has(row), title: "plot this value" });
  box.dataset.plot = `${t.area}:${t.start + row}`;
  box.onchange = () => {
    if (box.checked && plot.rows.size >= MAX_PLOTTED) {
      box.checked = false;
      showMessage(`at most ${MAX_PLOTTED} values plotted in one table`);
      return;
    }
    if (box.checked) {
      plot.rows.add(row);
      plot.series.set(row, new Ring(POINTS_PER_VALUE));
      recordPlot(t, Date.now() + clockOffset);
    } else {
      plot.rows.delete(row);
      plot.series.delete(row);
    }
    savePlotted(t);
    drawChart(t);
  };
  return box;
}

function zoomButtons(current, choose) {
  const box = el("span", { className: "zoom" });
  for (const minutes of ZOOMS_MIN) {
    const button = el("button", { type: "button", className: minutes === current ? "on" : "" },
      `${minutes} min`);
    button.dataset.zoom = String(minutes);
    button.onclick = () => choose(minutes);
    box.append(button);
  }
  return box;
}

function chartBox(t) {
  const plot = plotOf(t);
  const box = el("div", { className: "chart" });
  const choose = (minutes) => {
    plot.zoom = minutes;
    for (const b of box.querySelectorAll(".zoom button"))
      b.className = Number(b.dataset.zoom) === minutes ? "on" : "";
    drawChart(t);
  };
  box.append(el("div", { className: "chart-head" }, zoomButtons(plot.zoom, choose),
    t.legend = el("span", { className: "legend" }),
    el("span", { className: "hint" }, "tick Plot beside a value to chart it")));
  t.chartBox = box;
  box.append(t.chart = svg("svg", { width: CHART_W, height: CHART_H, viewBox: `0 0 ${CHART_W} ${CHART_H}` }));
  t.chart.dataset.chart = tableKey(t);
  drawChart(t);
  return box;
}

// "12.5", "1.2e+6": a value's label on the axis.
function axisText(v) {
  if (!Number.isFinite(v))
    return String(v);
  const a = Math.abs(v);
  return a !== 0 && (a >= 1e6 || a < 1e-3) ? v.toExponential(2) : String(Number(v.toPrecision(4)));
}

// Draws the frame, grid and labels of a chart w by h over the times [from,
// to] (ms) and the values [low, high] into group; returns the scales.
function drawAxes(group, w, h, from, to, low, high, unit) {
  const x0 = MARGIN.left, x1 = w - MARGIN.right, y0 = h - MARGIN.bottom, y1 = MARGIN.top;
  group.append(svg("rect", { x: x0, y: y1, width: x1 - x0, height: y0 - y1, class: "frame" }));
  for (const [v, y] of [[high, y1], [(low + high) / 2, (y0 + y1) / 2], [low, y0]]) {
    group.append(svg("line", { x1: x0, x2: x1, y1: y, y2: y, class: "grid" }));
    group.append(svg("text", { x: x0 - 4, y: y + 4, "text-anchor": "end" }, axisText(v)));
  }
  const minutes = (to - from) / 60000;
  group.append(svg("text", { x: x0, y: h - 5, "text-anchor": "start" }, `−${minutes} min`));
  group.append(svg("text", { x: x1, y: h - 5, "text-anchor": "end" }, `now${unit ? " · " + unit : ""}`));
  return {
    x: (time) => x0 + (x1 - x0) * (time - from) / (to - from),
    y: (v) => (high === low ? (y0 + y1) / 2 : y0 - (y0 - y1) * (v - low) / (high - low)),
  };
}

// The range of values shown: the values in view, a little room around them.
function valueRange(values) {
  const finite = values.filter(Number.isFinite);
  if (!finite.length)
    return [0, 1];
  let low = Math.min(...finite), high = Math.max(...finite);
  if (low === high) {
    low -= 1;
    high += 1;
  }
  const room = (high - low) * 0.08;
  return [low - room, high + room];
}

// The points of one value in view: the last before the window (where its
// line starts) and those inside it.
function pointsInView(ring, from) {
  const all = ring.toArray();
  let first = 0;
  while (first + 1 < all.length && all[first + 1].time <= from)
    ++first;
  return all.slice(first);
}

function drawChart(t) {
  const chart = t.chart;
  if (!chart || !t.plot)
    return;
  const plot = t.plot;
  const to = Date.now() + clockOffset, from = to - plot.zoom * 60000;
  chart.textContent = "";
  t.legend.textContent = "";
  const rows = [...plot.rows].sort((a, b) => a - b);
  // With nothing to plot only the hint shows, and the table keeps its room.
  t.chartBox.classList.toggle("empty", !rows.length);
  if (!rows.length)
    return;
  const views = rows.map((row) => [row, pointsInView(plot.series.get(row), from)]);
  const [low, high] = valueRange(views.flatMap(([, points]) => points.map((p) => p.value)));
  const scale = drawAxes(chart, CHART_W, CHART_H, from, to, low, high, "");
  views.forEach(([row, points], n) => {
    const colour = COLOURS[n % COLOURS.length];
    const name = `${t.area} ${t.start + row}`;
    const key = el("span", { className: "key" }, "■ ");
    key.style.color = colour;  // through the style object: the page allows no inline style
    t.legend.append(key, name + " ");
    const line = svg("polyline", { class: "value", stroke: colour });
    line.dataset.cell = `${t.area}:${t.start + row}`;
    const last = points[points.length - 1];
    line.dataset.last = last ? String(last.value) : "";
    line.dataset.changes = String(points.filter((p) => p.change && p.time >= from).length);
    const xy = [];
    points.forEach((p, i) => {
      const x = Math.max(scale.x(from), scale.x(p.time));
      if (i > 0)
        xy.push([x, scale.y(points[i - 1].value)]);
      xy.push([x, scale.y(p.value)]);
    });
    if (last)
      xy.push([scale.x(to), scale.y(last.value)]);
    line.setAttribute("points", xy.filter(([, y]) => Number.isFinite(y)).map(([x, y]) =>
      `${x.toFixed(1)},${y.toFixed(1)}`).join(" "));
    chart.append(line);
    for (const p of points) {
      if (p.change && p.time >= from && Number.isFinite(p.value))
        chart.append(svg("circle", { cx: scale.x(p.time).toFixed(1), cy: scale.y(p.value).toFixed(1),
          r: 2.5, fill: colour }, svg("title", {}, `${name} = ${axisText(p.value)} at ${timeText(p.time)}`)));
    }
  });
}

// Requests and exception replies a second, from the counters' differences.
const rates = { ring: new Ring(RATE_SECONDS), requests: null, exceptions: null, baseline: null, zoom: 5 };

function counterTotal(rows, name) {
  const row = (rows || []).find(([n]) => n === name);
  return row ? parseInt(row[1], 10) : NaN;
}

function noteCounters(data) {
  if (data.first)
    rates.baseline = null;  // a new stream, perhaps a new program: no difference across it
  if (!data.counters)
    return;
  rates.requests = counterTotal(data.counters, "frames received");
  rates.exceptions = counterTotal(data.counters, "exception replies");
}

// Once a second: what the counters grew by since the last second.
function sampleRates() {
  if (!Number.isFinite(rates.requests) || !Number.isFinite(rates.exceptions))
    return;
  const now = { requests: rates.requests, exceptions: rates.exceptions };
  const before = rates.baseline;
  rates.baseline = now;
  if (!before)
    return;
  rates.ring.push({
    time: Date.now() + clockOffset,
    requests: Math.max(0, now.requests - before.requests),
    exceptions: Math.max(0, now.exceptions - before.exceptions),
  });
  drawRates();
}

function drawRates() {
  const chart = $("#rates-chart");
  if (!chart)
    return;
  const to = Date.now() + clockOffset, from = to - rates.zoom * 60000;
  const points = rates.ring.toArray().filter((p) => p.time >= from);
  chart.textContent = "";
  const high = Math.max(1, ...points.map((p) => p.requests)) * 1.1;
  const scale = drawAxes(chart, RATES_W, RATES_H, from, to, 0, high, "per second");
  for (const [key, cls] of [["requests", "requests"], ["exceptions", "exceptions"]]) {
    const line = svg("polyline", { class: `rate ${cls}` });
    line.setAttribute("points", points.map((p) =>
      `${scale.x(p.time).toFixed(1)},${scale.y(p[key]).toFixed(1)}`).join(" "));
    line.dataset.total = String(rates.ring.toArray().reduce((sum, p) => sum + p[key], 0));
    line.dataset.last = points.length ? String(points[points.length - 1][key]) : "";
    chart.append(line);
  }
}

function startCharts() {
  const box = $("#rates-zoom");
  box.prepend(zoomButtons(rates.zoom, (minutes) => {
    rates.zoom = minutes;
    for (const b of box.querySelectorAll(".zoom button"))
      b.className = Number(b.dataset.zoom) === minutes ? "on" : "";
    drawRates();
  }));
  drawRates();
  setInterval(sampleRates, 1000);
  // The time axis moves: every chart is drawn again twice a second.
  setInterval(() => { for (const t of tables) drawChart(t); }, DRAW_PERIOD_MS);
}

// --- the event stream ---

function update(data) {
  clockOffset = data.now - Date.now();
  utcOffsetMs = (data.utcOffset || 0) * 1000;
  if (data.first)
    $("#trace").textContent = "";  // the stream (re)opened: it sends the last lines again
  const live = liveTables();
  (data.tables || []).forEach((change, index) => {
    const t = live[index];
    if (!t)
      return;
    measureView(t);
    if (change.full) {
      t.values = change.full;
      rowsOf(t).forEach((i) => showCell(t, i, false));
    }
    for (const [i, value] of change.changes || []) {
      t.values[i] = value;
      t.changed[i] = data.now;
      showCell(t, i, true);
    }
    recordPlot(t, data.now);
  });
  noteCounters(data);
  if (data.masters) {
    masters = data.masters;
    renderMasters();
  }
  if (data.counters)
    renderCounters(data.counters);
  if (data.trace)
    addTrace(data.trace);
}

// Asks for the stream once more to read the program's reason for refusing it.
async function explainRefusal(url, source) {
  const controller = new AbortController();
  let reason = "the stream was closed; reload the page";
  try {
    const response = await fetch(url, { signal: controller.signal });
    if (!response.ok) {
      const answer = await response.json().catch(() => ({}));
      reason = answer.error || "HTTP " + response.status;
    }
  } catch (e) {
    reason = "the program does not answer";
  }
  controller.abort();
  if (source !== stream)
    return;  // the tables changed meanwhile: a new stream is on its way
  streamRefused = true;
  showMessage("no live values: " + reason);
}

function connect() {
  if (stream)
    stream.close();
  for (const t of liveTables()) {
    t.values = t.values || [];
    t.changed = t.changed || [];
  }
  const spec = liveTables().map((t) => `${t.area}:${t.start}:${t.count}`).join(",");
  const url = "api/events?tables=" + encodeURIComponent(spec);
  const opened = stream = new EventSource(url);
  // "live" once the first values are shown, not merely when the stream opens.
  stream.onerror = () => {
    $("#link").textContent = "disconnected";
    $("#link").className = "badge off";
    // A lost connection the browser opens again by itself; a stream the
    // program refused (a table from the URL it does not serve, too many
    // pages open) stays closed, and the page says why.
    if (opened === stream && opened.readyState === EventSource.CLOSED)
      explainRefusal(url, opened);
  };
  stream.onmessage = (event) => {
    if (streamRefused) {
      streamRefused = false;
      showMessage("");
    }
    update(JSON.parse(event.data));
    $("#link").textContent = "live";
    $("#link").className = "badge on";
  };
}

async function start() {
  const form = $("#add-table");
  form.area.onchange = fillFormats;
  form.onsubmit = addTable;
  fillFormats();
  try {
    const info = await (await fetch("api/info")).json();
    writes = info.writes;
    limits = info;
  } catch (e) {
    showMessage("the program does not answer");
  }
  $("#writes").textContent = writes ? "writes on" : "writes off";
  $("#writes").className = writes ? "badge on" : "badge";
  tables = loadSetup().slice(0, limits.maxTables);
  await checkRanges();
  for (const t of liveTables()) {
    t.values = [];
    t.changed = [];
  }
  saveSetup();
  renderTables();
  connect();
  setInterval(renderMasters, 1000);
  setInterval(fadeHighlights, 250);
  startCharts();
}

start();
