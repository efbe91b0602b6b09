// The status page of `keptoractl serve`: polls the local JSON API and shows
// what the engine is doing. Everything that comes from the server goes into
// the page as text (textContent, attributes, SVG built node by node), never
// as markup: file names are arbitrary bytes and may look like HTML.
"use strict";

(() => {
  const FAST_POLL_MS = 2000; // status and the file in flight
  const SLOW_POLL_MS = 10000; // rates, history, failures, configuration
  const HOUR_SECONDS = 3600;
  const SVG_NS = "http://www.w3.org/2000/svg";

  const tokenMeta = document.querySelector('meta[name="keptora-token"]');
  const token = tokenMeta ? tokenMeta.getAttribute("content") : "";

  const $ = (id) => document.getElementById(id);

  // ---- Formatting -------------------------------------------------------

  const numberFormat = new Intl.NumberFormat();

  function countText(n) {
    return typeof n === "number" && Number.isFinite(n) ? numberFormat.format(n) : "-";
  }

  // Bytes with binary units: "0 B", "512 B", "12.5 KB", "3.2 GB".
  function bytesText(n) {
    if (typeof n !== "number" || !Number.isFinite(n)) return "-";
    const units = ["B", "KB", "MB", "GB", "TB", "PB"];
    let value = Math.abs(n);
    let unit = 0;
    while (value >= 1024 && unit < units.length - 1) {
      value /= 1024;
      unit += 1;
    }
    const sign = n < 0 ? "-" : "";
    if (unit === 0) return sign + value + " B";
    return sign + (value < 100 ? value.toFixed(1) : value.toFixed(0)) + " " + units[unit];
  }

  function rateText(n) {
    return typeof n === "number" && Number.isFinite(n) ? bytesText(n) + "/s" : "-";
  }

  const pad2 = (n) => String(n).padStart(2, "0");

  // "1 h 02 min", "3 min 04 s", "12 s" (as the command line shows it).
  function durationText(seconds) {
    if (typeof seconds !== "number" || !Number.isFinite(seconds) || seconds < 0) return "unknown";
    const s = Math.floor(seconds);
    if (s >= 3600) return Math.floor(s / 3600) + " h " + pad2(Math.floor(s / 60) % 60) + " min";
    if (s >= 60) return Math.floor(s / 60) + " min " + pad2(s % 60) + " s";
    return s + " s";
  }

  function parseTime(iso) {
    if (typeof iso !== "string" || iso === "") return null;
    const date = new Date(iso);
    return Number.isNaN(date.getTime()) ? null : date;
  }

  // An API time (ISO, UTC) in the browser's local time; "never" for null.
  function timeText(iso) {
    if (iso === null || iso === undefined || iso === "") return "never";
    const date = parseTime(iso);
    return date ? date.toLocaleString() : String(iso);
  }

  function shortTime(date) {
    return date.toLocaleTimeString([], { hour: "2-digit", minute: "2-digit" });
  }

  function percentText(done, total) {
    if (!(total > 0)) return "";
    const percent = (100 * done) / total;
    return (percent >= 99.95 && done < total ? "99.9" : percent.toFixed(1)) + " %";
  }

  const plural = (n, one, many) => countText(n) + " " + (n === 1 ? one : many);

  // ---- Small DOM helpers ------------------------------------------------

  function setText(id, text) {
    const element = $(id);
    if (element.textContent !== text) element.textContent = text;
  }

  // A number shown as <span data-value="raw">human text</span>.
  function setNumber(id, value, text) {
    const element = $(id);
    element.dataset.value = typeof value === "number" && Number.isFinite(value) ? String(value) : "";
    if (element.textContent !== text) element.textContent = text;
  }

  // A <progress> with value = done and max = total, and its label.
  function setBar(id, done, total, label) {
    const bar = $(id);
    const safeTotal = typeof total === "number" && total > 0 ? total : 0;
    const safeDone = typeof done === "number" && done > 0 ? Math.min(done, safeTotal || done) : 0;
    // A <progress> cannot have max 0: nothing to do shows as an empty bar.
    bar.max = safeTotal > 0 ? safeTotal : 1;
    bar.value = safeTotal > 0 ? safeDone : 0;
    const percent = percentText(safeDone, safeTotal);
    bar.title = percent;
    setText(id + "-label", label + (percent ? " (" + percent + ")" : ""));
  }

  // Whether `data` differs from what `name` showed last. Lists are built
  // again only when they change, so a row under the mouse (a remove button
  // about to be clicked, a path being selected) is not swapped every poll.
  const shownData = new Map();
  function changed(name, data) {
    const key = JSON.stringify(data);
    if (shownData.get(name) === key) return false;
    shownData.set(name, key);
    return true;
  }

  function element(tag, text, className) {
    const node = document.createElement(tag);
    if (text !== undefined && text !== null) node.textContent = text;
    if (className) node.className = className;
    return node;
  }

  function svg(tag, attributes, text) {
    const node = document.createElementNS(SVG_NS, tag);
    for (const [name, value] of Object.entries(attributes || {})) node.setAttribute(name, String(value));
    if (text !== undefined) node.textContent = text;
    return node;
  }

  // ---- Talking to the server --------------------------------------------

  class ApiError extends Error {
    // `told`: the message is the server's own ({"error": ...}).
    constructor(status, message, told = false) {
      super(message);
      this.status = status;
      this.told = told;
    }
  }

  async function readAnswer(response) {
    const text = await response.text();
    let body = null;
    try {
      body = text === "" ? null : JSON.parse(text);
    } catch (e) {
      body = null;
    }
    if (!response.ok) {
      if (body && typeof body.error === "string") throw new ApiError(response.status, body.error, true);
      throw new ApiError(response.status, text.trim() || response.statusText || "no answer");
    }
    if (body === null) throw new ApiError(response.status, "the answer is no JSON");
    return body;
  }

  // A request that hangs would stop the polling: give up after `limitMs`.
  async function request(url, options, limitMs) {
    const abort = new AbortController();
    const timer = setTimeout(() => abort.abort(), limitMs);
    try {
      let response;
      try {
        response = await fetch(url, { ...options, credentials: "same-origin", cache: "no-store", signal: abort.signal });
      } catch (e) {
        throw new ApiError(0, abort.signal.aborted ? "no answer in time" : "no connection");
      }
      return await readAnswer(response);
    } finally {
      clearTimeout(timer);
    }
  }

  function getJson(url) {
    return request(url, {}, 20000);
  }

  function postJson(url, body) {
    return request(
      url,
      {
        method: "POST",
        headers: { "Content-Type": "application/json", "X-Keptora-Token": token },
        body: JSON.stringify(body),
      },
      60000
    );
  }

  // What a failed request means for the person looking at the page.
  function problemText(error) {
    if (!(error instanceof ApiError)) return String(error && error.message ? error.message : error);
    switch (error.status) {
      case 0:
        return "The status page's server does not answer (" + error.message + "): is keptoractl serve still running?";
      case 503:
        return "The engine does not answer: " + error.message;
      case 403:
        return "Access refused (" + error.message + "): open the address that keptoractl serve printed again.";
      default:
        return error.told ? error.message : error.message + " (HTTP " + error.status + ")";
    }
  }

  // ---- Error banner: one entry per endpoint whose last poll failed -------

  const pollErrors = new Map();

  function showPollErrors() {
    const banner = $("error-banner");
    // What the page shows is old while the engine does not answer.
    document.body.classList.toggle("stale", pollErrors.has("/api/status"));
    if (pollErrors.size === 0) {
      banner.hidden = true;
      banner.textContent = "";
      return;
    }
    // Status first: it is the one that says whether the engine answers.
    const first = pollErrors.has("/api/status") ? pollErrors.get("/api/status") : pollErrors.values().next().value;
    setText("error-banner", first);
    banner.hidden = false;
  }

  function pollFailed(url, error) {
    pollErrors.set(url, problemText(error));
    showPollErrors();
  }

  function pollWorked(url) {
    if (pollErrors.delete(url)) showPollErrors();
  }

  function markUpdated() {
    setText("last-update", new Date().toLocaleTimeString());
  }

  // ---- Status ---------------------------------------------------------------

  // The status's own trouble lines, as keptoractl status prints them.
  function troubleLines(status) {
    return Array.isArray(status.trouble) ? status.trouble.map(String) : [];
  }

  const ENGINE_STATES = { 1: "starting the backup", 2: "saving its state", 3: "backup complete" };

  function showStatus(status) {
    const active = status.active === true;
    const engineState = $("engine-state");
    setText("engine-state", active ? "running" : "suspended");
    engineState.classList.toggle("warn", !active);
    engineState.classList.toggle("good", active);
    // Both buttons stay usable; the one that does not apply now looks secondary.
    $("suspend").classList.toggle("secondary", !active);
    $("resume").classList.toggle("secondary", active);

    setText("crawling", status.crawling ? "crawling" : "not crawling");

    const server = status.server || {};
    const serverState = $("server-state");
    if (server.reachable === false) {
      let text = "unreachable since " + timeText(server.unreachableSince);
      if (server.lastError) text += ": " + server.lastError;
      setText("server-state", text);
    } else {
      setText("server-state", "reachable");
    }
    serverState.classList.toggle("bad", server.reachable === false);

    const account = status.account || {};
    setText(
      "account-state",
      account.problem ? (account.reason || "refused") + " (since " + timeText(account.since) + ")" : "OK"
    );
    $("account-state").classList.toggle("bad", !!account.problem);

    let cycle = plural(status.cycles || 0, "cycle", "cycles");
    if (status.cycleStatus) cycle += "; the current one " + status.cycleStatus;
    if (ENGINE_STATES[status.engineState]) cycle += "; " + ENGINE_STATES[status.engineState];
    setText("cycle-state", cycle);
    setText(
      "engine-process",
      "process " + (status.pid !== undefined ? status.pid : "?") + (status.service ? ", service" : ", console")
    );

    const unreadable = status.unreadable || {};
    const nowUnreadable = (unreadable.notBackedUp || 0) > 0 && unreadable.lastPath ? unreadable : null;
    if (JSON.stringify(nowUnreadable) !== JSON.stringify(lastUnreadable)) {
      lastUnreadable = nowUnreadable;
      showFailures(undefined);
    }

    const lines = troubleLines(status);
    if (changed("trouble", lines)) $("trouble").replaceChildren(...lines.map((line) => element("li", line)));
    $("no-trouble").hidden = lines.length > 0;
    $("state-card").classList.toggle("trouble-card", lines.length > 0);

    setNumber("files-backed-up", status.filesBackedUp, countText(status.filesBackedUp));
    setNumber("files-known", status.filesKnown, countText(status.filesKnown));
    setNumber("files-queued", status.filesQueued, countText(status.filesQueued));
    setNumber("failures-count", status.failures, countText(status.failures));
    $("failures-count").classList.toggle("warn", status.failures > 0);
    setBar(
      "files-progress",
      status.filesBackedUp,
      status.filesKnown,
      countText(status.filesBackedUp) + " of " + countText(status.filesKnown)
    );

    const bytesDone = status.bytesBackedUp || 0;
    const bytesLeft = status.bytesToBackUp || 0;
    setNumber("bytes-backed-up", status.bytesBackedUp, bytesText(status.bytesBackedUp));
    setNumber("bytes-to-back-up", status.bytesToBackUp, bytesText(status.bytesToBackUp));
    // bytesToBackUp is what is still pending: the whole is both together.
    setBar("bytes-progress", bytesDone, bytesDone + bytesLeft, bytesText(bytesDone) + " of " + bytesText(bytesDone + bytesLeft));

    const groups = Array.isArray(status.groups) ? status.groups : [];
    for (const name of ["documents", "media", "other"]) {
      const group = groups.find((g) => g && g.name === name) || { files: 0, backedUp: 0 };
      setBar("group-" + name, group.backedUp, group.files, countText(group.backedUp) + " of " + countText(group.files));
    }

    const rate = typeof status.bytesPerSecond === "number" ? status.bytesPerSecond : null;
    setNumber("rate", rate, rate === null ? "-" : rateText(rate));
    $("rate").title = rate === null ? "nothing is being sent" : "";
    const seconds = typeof status.secondsToFinish === "number" ? status.secondsToFinish : null;
    setNumber("time-to-finish", seconds, durationText(seconds));

    setNumber("watched-count", status.watchedFolders, countText(status.watchedFolders));
    setNumber("unwatched-count", status.unwatchedFolders, countText(status.unwatchedFolders));
    $("unwatched-count").classList.toggle("warn", status.unwatchedFolders > 0);
    setText("data-folder", status.dataFolder || "-");
  }

  function showFlight(flight) {
    const path = flight && typeof flight.path === "string" && flight.path !== "" ? flight.path : null;
    setText("flight-path", path === null ? "none" : path);
    $("flight-path").classList.toggle("idle", path === null);
    const fraction = path !== null && typeof flight.fraction === "number" ? Math.min(Math.max(flight.fraction, 0), 1) : 0;
    $("flight-progress").value = fraction;
    setText("flight-percent", path === null ? "" : (100 * fraction).toFixed(1) + " % sent");
  }

  // ---- Rate chart --------------------------------------------------------

  // Round steps for an axis from 0 to above `max`, about four of them: 1,
  // 2, 2.5 or 5 times a power of ten in the binary unit the largest value is
  // shown in ("10 KB/s", not "10240 B/s"). Returns the step and the top.
  function niceScale(max) {
    if (!(max > 0)) return { step: 256, top: 1024 };
    let unit = 1;
    while (max / unit >= 1024) unit *= 1024;
    const raw = max / unit / 4;
    const power = Math.pow(10, Math.floor(Math.log10(raw)));
    let step = 10 * power;
    for (const factor of [1, 2, 2.5, 5]) {
      if (factor * power >= raw) {
        step = factor * power;
        break;
      }
    }
    // Below a byte a step makes no sense.
    step = Math.max(step * unit, 1);
    return { step, top: Math.max(step, Math.ceil(max / step) * step) };
  }

  // A tick label: "10 KB/s" rather than "10.0 KB/s".
  function tickRateText(n) {
    return rateText(n).replace(/\.0 /, " ");
  }

  // The charts are drawn at the size they are shown, one unit a pixel, so
  // their text stays readable in a narrow window; they are drawn again when
  // that size changes.
  function chartWidth(chart) {
    const width = Math.round(chart.getBoundingClientRect().width);
    return width > 0 ? Math.max(width, 320) : 1000;
  }

  let lastRates = null;
  let lastHistory = [];

  function drawRates(rates) {
    lastRates = rates;
    const chart = $("rate-chart");
    const width = chartWidth(chart);
    const height = 260;
    chart.setAttribute("viewBox", "0 0 " + width + " " + height);
    const left = 78;
    const right = 16;
    const top = 14;
    const bottom = 46;
    const plotWidth = width - left - right;
    const plotHeight = height - top - bottom;
    const period = rates && rates.periodSeconds > 0 ? rates.periodSeconds : 10;
    const samples = (rates && Array.isArray(rates.samples) ? rates.samples : [])
      .map((s) => ({ time: parseTime(s && s.time), rate: s && typeof s.bytesPerSecond === "number" ? s.bytesPerSecond : null }))
      .filter((s) => s.time !== null);

    const nodes = [svg("title", {}, "Rate over the last hour")];
    const end = samples.length > 0 ? samples[samples.length - 1].time.getTime() : Date.now();
    const start = end - HOUR_SECONDS * 1000;
    const values = samples.filter((s) => s.rate !== null).map((s) => s.rate);
    const scale = niceScale(values.length ? Math.max(...values) : 0);
    const yMax = scale.top;
    const x = (t) => left + ((t - start) / (end - start)) * plotWidth;
    const y = (v) => top + plotHeight - (Math.max(0, Math.min(v, yMax)) / yMax) * plotHeight;

    // Horizontal grid with its labels.
    for (let value = 0; value <= yMax + scale.step / 2; value += scale.step) {
      const yy = y(value);
      nodes.push(svg("line", { x1: left, x2: left + plotWidth, y1: yy, y2: yy, class: value === 0 ? "axis" : "grid" }));
      nodes.push(svg("text", { x: left - 6, y: yy + 4, class: "tick", "text-anchor": "end" }, tickRateText(value)));
    }
    // Time ticks every quarter of an hour; every half hour when narrow.
    for (let minutes = 60; minutes >= 0; minutes -= plotWidth < 480 ? 30 : 15) {
      const t = end - minutes * 60000;
      const xx = x(t);
      nodes.push(svg("line", { x1: xx, x2: xx, y1: top + plotHeight, y2: top + plotHeight + 5, class: "axis" }));
      nodes.push(
        svg(
          "text",
          { x: xx, y: top + plotHeight + 18, class: "tick", "text-anchor": minutes === 60 ? "start" : minutes === 0 ? "end" : "middle" },
          minutes === 0 ? "now " + shortTime(new Date(t)) : shortTime(new Date(t))
        )
      );
    }
    nodes.push(svg("line", { x1: left, x2: left, y1: top, y2: top + plotHeight, class: "axis" }));
    nodes.push(svg("text", { x: left + plotWidth / 2, y: height - 6, class: "axis-label", "text-anchor": "middle" }, "time (local)"));
    nodes.push(
      svg(
        "text",
        { x: 14, y: top + plotHeight / 2, class: "axis-label", "text-anchor": "middle", transform: "rotate(-90 14 " + (top + plotHeight / 2) + ")" },
        "bytes per second"
      )
    );

    // Runs of samples without a gap: a missing sample (null, or a hole in
    // time) ends a run, so the line does not pretend to know the rate there.
    const runs = [];
    let run = [];
    let previous = null;
    for (const sample of samples) {
      const t = sample.time.getTime();
      const hole = previous !== null && t - previous > period * 1000 * 2.5;
      if (sample.rate === null || hole || t < start) {
        if (run.length) runs.push(run);
        run = [];
      }
      if (sample.rate !== null && t >= start) run.push([x(t), y(sample.rate)]);
      previous = t;
    }
    if (run.length) runs.push(run);

    const base = top + plotHeight;
    for (const points of runs) {
      const coordinates = points.map(([px, py]) => px.toFixed(1) + "," + py.toFixed(1)).join(" ");
      if (points.length === 1) {
        nodes.push(svg("circle", { cx: points[0][0].toFixed(1), cy: points[0][1].toFixed(1), r: 3, class: "rate-dot" }));
        continue;
      }
      const first = points[0][0].toFixed(1);
      const last = points[points.length - 1][0].toFixed(1);
      nodes.push(svg("polygon", { points: first + "," + base + " " + coordinates + " " + last + "," + base, class: "rate-area" }));
      nodes.push(svg("polyline", { points: coordinates, class: "rate-line" }));
    }
    if (values.length === 0) {
      nodes.push(
        svg(
          "text",
          { x: left + plotWidth / 2, y: top + plotHeight / 2, class: "empty-note", "text-anchor": "middle" },
          samples.length === 0 ? "no samples yet" : "nothing sent in the last hour"
        )
      );
    }
    chart.replaceChildren(...nodes);
  }

  // ---- History -----------------------------------------------------------

  function statusClass(status) {
    const s = String(status || "").toLowerCase();
    if (s === "completed") return "status-completed";
    if (s === "aborted") return "status-aborted";
    if (s === "running" || s === "starting" || s === "suspending") return "status-running";
    return "status-other";
  }

  function showHistory(cycles) {
    const list = Array.isArray(cycles) ? cycles.filter((c) => c && typeof c === "object") : [];
    if (!changed("history", list)) return;
    const rows = list.map((c) => {
      const row = document.createElement("tr");
      if (c.cycle === 0) row.className = "current";
      const status = element("span", String(c.status || ""), "badge " + statusClass(c.status));
      const statusCell = document.createElement("td");
      statusCell.append(status);
      row.append(
        element("td", String(c.cycle ?? ""), "num"),
        element("td", timeText(c.begun)),
        element("td", timeText(c.completed)),
        statusCell,
        element("td", countText(c.files), "num"),
        element("td", bytesText(c.bytes), "num"),
        element("td", countText(c.failures), c.failures > 0 ? "num warn" : "num")
      );
      return row;
    });
    $("history-table").tBodies[0].replaceChildren(...rows);
    $("history-empty").hidden = list.length > 0;
    $("history-table").parentElement.hidden = list.length === 0;
    drawHistory(list);
  }

  // Two panels over the same cycles, oldest on the left: files, then bytes.
  function drawHistory(list) {
    lastHistory = list;
    const chart = $("history-chart");
    const width = chartWidth(chart);
    const left = 78;
    const right = 16;
    const plotWidth = width - left - right;
    const panelHeight = 90;
    const panels = [
      { top: 40, key: "files", label: "files", text: countText },
      { top: 40 + panelHeight + 36, key: "bytes", label: "bytes", text: bytesText },
    ];
    const nodes = [svg("title", {}, "Files and bytes backed up per cycle")];
    chart.setAttribute("viewBox", "0 0 " + width + " 300");

    // Legend: what the colours of the bars say.
    let legendX = Math.max(8, width - right - 380);
    for (const [name, cls, space] of [
      ["completed", "status-completed", 110],
      ["current / running", "status-running", 150],
      ["aborted", "status-aborted", 0],
    ]) {
      nodes.push(svg("rect", { x: legendX, y: 6, width: 12, height: 12, rx: 2, class: "bar " + cls }));
      nodes.push(svg("text", { x: legendX + 17, y: 16, class: "tick" }, name));
      legendX += space;
    }

    const cycles = list.slice().reverse(); // oldest first
    const slot = cycles.length > 0 ? Math.min(plotWidth / cycles.length, 72) : plotWidth;
    const offset = left + (plotWidth - slot * cycles.length) / 2;
    const barWidth = Math.max(2, slot * 0.68);

    for (const panel of panels) {
      const numbers = cycles.map((c) => (typeof c[panel.key] === "number" && c[panel.key] > 0 ? c[panel.key] : 0));
      const max = Math.max(0, ...numbers);
      const top = panel.top;
      const base = top + panelHeight;
      nodes.push(svg("text", { x: left, y: top - 8, class: "axis-label" }, panel.label + " per cycle"));
      nodes.push(svg("line", { x1: left, x2: left + plotWidth, y1: base, y2: base, class: "axis" }));
      nodes.push(svg("line", { x1: left, x2: left + plotWidth, y1: top, y2: top, class: "grid" }));
      nodes.push(svg("line", { x1: left, x2: left, y1: top, y2: base, class: "axis" }));
      nodes.push(svg("text", { x: left - 6, y: base + 4, class: "tick", "text-anchor": "end" }, panel.text(0)));
      nodes.push(svg("text", { x: left - 6, y: top + 4, class: "tick", "text-anchor": "end" }, max > 0 ? panel.text(max) : ""));
      cycles.forEach((c, i) => {
        const value = numbers[i];
        const h = max > 0 ? (value / max) * panelHeight : 0;
        const bar = svg("rect", {
          x: (offset + i * slot + (slot - barWidth) / 2).toFixed(1),
          y: (base - Math.max(h, value > 0 ? 1.5 : 0)).toFixed(1),
          width: barWidth.toFixed(1),
          height: Math.max(h, value > 0 ? 1.5 : 0).toFixed(1),
          class: "bar " + statusClass(c.status),
        });
        bar.append(
          svg(
            "title",
            {},
            "cycle " + c.cycle + " (" + (c.status || "") + "): " + countText(c.files) + " files, " + bytesText(c.bytes) + ", " +
              plural(c.failures || 0, "failure", "failures")
          )
        );
        nodes.push(bar);
      });
    }

    const labelY = panels[1].top + panelHeight + 16;
    // With many cycles only every other number fits under the bars.
    const every = slot < 26 ? 2 : 1;
    cycles.forEach((c, i) => {
      if ((cycles.length - 1 - i) % every !== 0) return;
      nodes.push(
        svg("text", { x: (offset + i * slot + slot / 2).toFixed(1), y: labelY, class: "tick", "text-anchor": "middle" }, String(c.cycle))
      );
    });
    nodes.push(
      svg("text", { x: left + plotWidth / 2, y: labelY + 18, class: "axis-label", "text-anchor": "middle" }, "cycle (0 is the current one)")
    );
    if (cycles.length === 0) {
      nodes.push(svg("text", { x: left + plotWidth / 2, y: panels[0].top + panelHeight / 2 + 4, class: "empty-note", "text-anchor": "middle" }, "no backup cycle yet"));
    }
    chart.replaceChildren(...nodes);
  }

  // ---- Failures and the search -----------------------------------------

  // The cycle's failed files, and the last file or folder the engine could
  // not read (it is not queued, so the cycle does not list it; the status
  // counts it among the failing and keeps the last one met).
  let lastCycle = null;
  let lastUnreadable = null;

  function showFailures(cycle) {
    if (cycle !== undefined) lastCycle = cycle;
    const failures =
      lastCycle && Array.isArray(lastCycle.failures) ? lastCycle.failures.filter((f) => f && typeof f === "object") : [];
    const unreadable = lastUnreadable;
    if (unreadable && unreadable.lastPath && !failures.some((f) => f.path === unreadable.lastPath)) {
      failures.push({
        path: unreadable.lastPath,
        result: "cannot be read: " + (unreadable.lastReason || "") +
          (unreadable.notBackedUp > 1 ? " (the last of " + countText(unreadable.notBackedUp) + ")" : ""),
        failures: null,
        lastAttempt: unreadable.lastTime,
      });
    }
    if (!changed("failures", failures)) return;
    const rows = failures.map((f) => {
      const row = document.createElement("tr");
      const pathCell = element("td", String(f.path || ""), "path");
      pathCell.title = "Why is this file not backed up?";
      pathCell.addEventListener("click", () => {
        $("search-input").value = String(f.path || "");
        search();
      });
      row.append(
        pathCell,
        element("td", String(f.result || "")),
        element("td", f.failures === null ? "-" : countText(f.failures), "num"),
        element("td", timeText(f.lastAttempt))
      );
      return row;
    });
    $("failures-table").tBodies[0].replaceChildren(...rows);
    $("failures-empty").hidden = failures.length > 0;
    $("failures-table").parentElement.hidden = failures.length === 0;
  }

  // A path for the query string. A byte of a name that is no UTF-8 comes in
  // the JSON as U+DC00 plus the byte: it goes back as that byte (%XX), so a
  // failing file's name can be asked about as the engine knows it. Null for
  // any other lone surrogate, which no name can hold.
  function encodePath(path) {
    let encoded = "";
    let plain = "";
    for (let i = 0; i < path.length; i += 1) {
      const code = path.charCodeAt(i);
      if (code >= 0xdc80 && code <= 0xdcff) {
        encoded += encodeURIComponent(plain) + "%" + (code & 0xff).toString(16).toUpperCase();
        plain = "";
      } else if (code >= 0xd800 && code <= 0xdbff && i + 1 < path.length && (path.charCodeAt(i + 1) & 0xfc00) === 0xdc00) {
        plain += path[i] + path[i + 1];
        i += 1;
      } else if (code >= 0xd800 && code <= 0xdfff) {
        return null;
      } else {
        plain += path[i];
      }
    }
    return encoded + encodeURIComponent(plain);
  }

  function showSearchResult(state, parts) {
    const result = $("search-result");
    result.removeAttribute("aria-busy");
    result.dataset.state = state;
    result.replaceChildren(...parts);
  }

  let searchNumber = 0;

  async function search() {
    const path = $("search-input").value.trim();
    const number = ++searchNumber;
    if (path === "") {
      showSearchResult("error", [element("p", "Type the full path of a file, starting with /.")]);
      return;
    }
    if (!path.startsWith("/")) {
      showSearchResult("error", [
        element("p", "\u201c" + path + "\u201d is a relative path: type the full path of the file, starting with /."),
      ]);
      return;
    }
    const query = encodePath(path);
    if (query === null) {
      showSearchResult("error", [element("p", "This path cannot be sent as it is (it holds a broken character).")]);
      return;
    }
    // The last answer stays until the new one comes (dimmed meanwhile): the
    // text changes once, to the answer.
    $("search-result").setAttribute("aria-busy", "true");
    try {
      const info = await getJson("/api/info?path=" + query);
      if (number !== searchNumber) return;
      const state = String(info.state || "unknown");
      const head = element("p", "", "search-head");
      head.append(element("span", String(info.path || path), "path"), document.createTextNode(": "));
      head.append(element("strong", state, "badge " + stateClass(state)));
      const parts = [head, element("p", String(info.why || ""), "why")];
      if (info.found) {
        const details = [];
        if (typeof info.size === "number") details.push("size " + bytesText(info.size));
        if (info.lastResultText) details.push("last result: " + info.lastResultText);
        if ("lastBackupTime" in info) details.push("last backed up: " + timeText(info.lastBackupTime));
        if ("lastWriteTime" in info) details.push("written: " + timeText(info.lastWriteTime));
        if ("lastFailure" in info) details.push("last failure: " + timeText(info.lastFailure));
        if (details.length) parts.push(element("p", details.join(" \u00b7 "), "small"));
      }
      showSearchResult(state, parts);
    } catch (error) {
      if (number !== searchNumber) return;
      showSearchResult("error", [element("p", problemText(error))]);
    }
  }

  function stateClass(state) {
    if (state === "backed up") return "status-completed";
    if (state === "failing") return "status-aborted";
    if (state === "queued") return "status-running";
    return "status-other";
  }

  // ---- Folders -----------------------------------------------------------

  function showConfig(config) {
    const folders = config && Array.isArray(config.foldersToBackup) ? config.foldersToBackup.map(String) : [];
    if (changed("folders", folders)) {
      const items = folders.map((folder) => {
        const item = document.createElement("li");
        const remove = element("button", "Remove", "remove");
        remove.type = "button";
        remove.title = "Stop backing up " + folder;
        remove.addEventListener("click", () =>
          change("Stop backing up " + folder + "?", "Remove " + folder, "/api/folders", { action: "remove", path: folder })
        );
        item.append(element("span", folder, "path"), remove);
        return item;
      });
      $("folders-list").replaceChildren(...items);
      $("folders-empty").hidden = folders.length > 0;
    }

    const excluded = config && Array.isArray(config.excludeFolders) ? config.excludeFolders.map(String) : [];
    if (changed("excluded", excluded)) {
      $("exclude-list").replaceChildren(...excluded.map((folder) => element("li", folder, "path")));
      $("excluded").hidden = excluded.length === 0;
    }
    setText("settings-file", config && config.settingsFile ? String(config.settingsFile) : "-");
  }

  function addFolder() {
    const path = $("folder-input").value.trim();
    if (path === "") {
      showAnswer("Add a folder", false, "Type the full path of a folder first.");
      return;
    }
    if (!path.startsWith("/")) {
      showAnswer("Add a folder", false, "\u201c" + path + "\u201d is a relative path: give the full path, starting with /.");
      return;
    }
    change("Start backing up " + path + "?", "Add " + path, "/api/folders", { action: "add", path }).then((ok) => {
      if (ok) $("folder-input").value = "";
    });
  }

  // ---- Changes: confirm, post, show the answer ----------------------------

  const dialog = $("confirm-dialog");
  let settle = null; // resolves the question now open

  function confirmChange(text) {
    if (settle) settle(false);
    setText("confirm-text", text);
    return new Promise((resolve) => {
      settle = (answer) => {
        settle = null;
        if (dialog.open) dialog.close();
        resolve(answer);
      };
      dialog.showModal();
      $("confirm-no").focus();
    });
  }

  $("confirm-yes").addEventListener("click", () => settle && settle(true));
  $("confirm-no").addEventListener("click", () => settle && settle(false));
  // Escape closes the dialog: that is a "no".
  dialog.addEventListener("close", () => {
    if (!dialog.open && settle) settle(false);
  });

  function showAnswer(what, ok, text) {
    setText("answer-what", what + " (" + new Date().toLocaleTimeString() + "):");
    const answer = $("answer");
    answer.dataset.ok = ok ? "true" : "false";
    answer.textContent = text;
    $("answer-line").hidden = false;
  }

  let busy = false;

  // Asks first; returns whether the engine took the change.
  async function change(question, what, url, body) {
    if (busy) return false;
    if (!(await confirmChange(question))) return false;
    busy = true;
    let ok = false;
    try {
      const answer = await postJson(url, body);
      ok = true;
      showAnswer(what, true, typeof answer.message === "string" && answer.message !== "" ? answer.message : "done");
    } catch (error) {
      showAnswer(what, false, problemText(error));
    } finally {
      busy = false;
    }
    refreshAll();
    return ok;
  }

  $("suspend").addEventListener("click", () =>
    change(
      "Suspend the backup? Nothing is sent until you resume it.",
      "Suspend",
      "/api/control",
      { command: "suspend" }
    )
  );
  $("resume").addEventListener("click", () =>
    change("Resume the backup? The engine starts sending files again.", "Resume", "/api/control", { command: "resume" })
  );
  $("backup-now").addEventListener("click", () =>
    change(
      "Back up now? The current backup cycle ends and a new one starts.",
      "Back up now",
      "/api/control",
      { command: "restart" }
    )
  );
  $("folder-add").addEventListener("click", addFolder);
  $("folder-input").addEventListener("keydown", (event) => {
    if (event.key === "Enter") addFolder();
  });
  $("search-button").addEventListener("click", search);
  $("search-input").addEventListener("keydown", (event) => {
    if (event.key === "Enter") search();
  });

  // ---- Polling -----------------------------------------------------------

  const SLOW = [
    ["/api/rates", drawRates],
    ["/api/history", showHistory],
    ["/api/failures", showFailures],
    ["/api/config", showConfig],
  ];

  async function poll(url, show) {
    try {
      const data = await getJson(url);
      show(data);
      pollWorked(url);
      markUpdated();
      return true;
    } catch (error) {
      pollFailed(url, error);
      return false;
    }
  }

  let fastTimer = 0;
  let slowTimer = 0;
  let fastRunning = false;
  let slowRunning = false;
  // Asked for while a round was under way (after a change, say): one more
  // round right after it, so the page shows what the change did.
  let fastAgain = false;
  let slowAgain = false;

  async function fastPoll() {
    clearTimeout(fastTimer);
    if (fastRunning) {
      fastAgain = true;
      return;
    }
    fastRunning = true;
    fastAgain = false;
    try {
      const wasFailing = pollErrors.has("/api/status");
      const [statusOk] = await Promise.all([poll("/api/status", showStatus), poll("/api/flight", showFlight)]);
      if (statusOk) {
        document.body.dataset.loaded = "true";
        // The engine answers again: fetch the rest at once, not in up to 10 s.
        if (wasFailing && SLOW.some(([url]) => pollErrors.has(url))) slowPoll();
      }
    } finally {
      fastRunning = false;
      fastTimer = setTimeout(fastPoll, fastAgain ? 0 : FAST_POLL_MS);
    }
  }

  async function slowPoll() {
    clearTimeout(slowTimer);
    if (slowRunning) {
      slowAgain = true;
      return;
    }
    slowRunning = true;
    slowAgain = false;
    try {
      await Promise.all(SLOW.map(([url, show]) => poll(url, show)));
    } finally {
      slowRunning = false;
      slowTimer = setTimeout(slowPoll, slowAgain ? 0 : SLOW_POLL_MS);
    }
  }

  function refreshAll() {
    fastPoll();
    slowPoll();
  }

  const drawnWidths = new Map();
  const resized = new ResizeObserver(() => {
    for (const [chart, draw] of [
      [$("rate-chart"), () => drawRates(lastRates)],
      [$("history-chart"), () => drawHistory(lastHistory)],
    ]) {
      const width = chartWidth(chart);
      if (drawnWidths.get(chart) !== width) {
        drawnWidths.set(chart, width);
        draw();
      }
    }
  });
  resized.observe($("rate-chart"));
  resized.observe($("history-chart"));

  drawRates(null);
  drawHistory([]);
  refreshAll();
})();
