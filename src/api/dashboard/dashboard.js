// The miner's page: reads the miner's own HTTP API every few seconds and shows it.
//
// With --api-token the API wants "Authorization: Bearer <token>". The page asks for
// the token once, keeps it in this tab's session storage (gone when the tab is
// closed) and sends it only in that header, never in an address. Everything shown
// is set as text: labels and reasons come from the miner and its plug-ins.
'use strict';

(() => {
  const REFRESH_MS = 5000;
  const TOKEN_KEY = 'zelvo-miner-api-token';
  const CHART_SPAN_S = 15 * 60;
  const SERIES_COLOURS = 8;
  const SVG = 'http://www.w3.org/2000/svg';

  const $ = (id) => document.getElementById(id);
  let token = sessionStorage.getItem(TOKEN_KEY);
  let timer = null;
  let lastHistory = null;
  let lastAnswer = null;

  // --- Formatting -----------------------------------------------------------------

  const PREFIXES = ['', 'k', 'M', 'G', 'T', 'P'];

  // [value, prefix] with the value below 1000.
  function scaled(value) {
    let prefix = 0;
    while (Math.abs(value) >= 1000 && prefix < PREFIXES.length - 1) {
      value /= 1000;
      prefix += 1;
    }
    return [value, PREFIXES[prefix]];
  }

  // As the miner's log writes it: "11.68 Mhash/s".
  function rate(value) {
    if (typeof value !== 'number' || !Number.isFinite(value)) return '\u2014';
    const [number, prefix] = scaled(value);
    return `${number.toFixed(2)} ${prefix}hash/s`;
  }

  // Short, for the chart's axis: "7.5 MH/s".
  function axisRate(value) {
    const [number, prefix] = scaled(value);
    return `${Number(number.toPrecision(3))} ${prefix}H/s`;
  }

  function duration(seconds) {
    seconds = Math.max(0, Math.floor(seconds));
    const d = Math.floor(seconds / 86400);
    const h = Math.floor((seconds % 86400) / 3600);
    const m = Math.floor((seconds % 3600) / 60);
    const s = seconds % 60;
    if (d > 0) return `${d} d ${h} h`;
    if (h > 0) return `${h} h ${String(m).padStart(2, '0')} min`;
    if (m > 0) return `${m} min ${String(s).padStart(2, '0')} s`;
    return `${s} s`;
  }

  function orDash(value, format = String) {
    return value === null || value === undefined ? '\u2014' : format(value);
  }

  function milliseconds(value) {
    return `${value.toFixed(1)} ms`;
  }

  function setText(id, text) {
    $(id).textContent = text;
  }

  // --- The API --------------------------------------------------------------------

  class TokenNeeded extends Error {
    constructor(wrong) {
      super(wrong ? 'wrong token' : 'token needed');
      this.wrong = wrong;
    }
  }

  // The parsed JSON of a GET, whatever its status (the health probe answers 503
  // with a body); a TokenNeeded when the API wants a (better) token.
  async function get(path) {
    const headers = { Accept: 'application/json' };
    if (token) headers.Authorization = `Bearer ${token}`;
    const response = await fetch(path, { headers, cache: 'no-store', credentials: 'omit', redirect: 'error' });
    if (response.status === 401) throw new TokenNeeded(false);
    if (response.status === 403) throw new TokenNeeded(true);
    if (!response.ok && response.status !== 503) throw new Error(`${path} answered ${response.status}`);
    return response.json();
  }

  // One read at a time: a second call while one is under way (a token entered
  // twice) would start a second round of reads.
  let reading = false;

  async function refresh() {
    if (reading) return;
    reading = true;
    if (timer !== null) clearTimeout(timer);
    timer = null;
    let answers;
    try {
      answers = await Promise.all([get('/api/v1/summary'), get('/api/v1/health'), get('/api/v1/history')]);
    } catch (error) {
      reading = false;
      if (error instanceof TokenNeeded) {
        askForToken(error.wrong);
        return;
      }
      const since = lastAnswer ? ` since ${lastAnswer.toLocaleTimeString()}` : '';
      const notice = $('notice');
      notice.textContent =
        `No answer from the miner at ${location.host}${since} (${error.message}); ` +
        `it may have stopped. Trying again every ${REFRESH_MS / 1000} s.`;
      notice.hidden = false;
      timer = setTimeout(refresh, REFRESH_MS);
      return;
    }
    reading = false;
    // The next read is due whatever happens below (a fault in showing the answers
    // is the page's own, and shows as such in the browser's console).
    timer = setTimeout(refresh, REFRESH_MS);

    const [summary, health, history] = answers;
    if (token) sessionStorage.setItem(TOKEN_KEY, token);
    lastAnswer = new Date();
    $('notice').hidden = true;
    $('token-form').hidden = true;
    $('dashboard').hidden = false;
    showSummary(summary);
    showHealth(health);
    lastHistory = history;
    drawChart(history);
    setText('updated', `Updated ${lastAnswer.toLocaleTimeString()}`);
  }

  // --- The token ------------------------------------------------------------------

  function askForToken(wrong) {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    sessionStorage.removeItem(TOKEN_KEY);
    token = null;
    const message = $('token-message');
    message.textContent = wrong
      ? 'Wrong token: the miner refused it. Enter the token the miner was started with (--api-token).'
      : 'This miner\u2019s API is protected by a token. Enter the token the miner was started with (--api-token).';
    message.classList.toggle('bad', wrong);
    $('dashboard').hidden = true;
    $('notice').hidden = true;
    $('token-form').hidden = false;
    setText('updated', 'Waiting for the token');
    const input = $('token-input');
    input.value = '';
    input.focus();
  }

  $('token-form').addEventListener('submit', (event) => {
    event.preventDefault();
    const entered = $('token-input').value.trim();
    if (!entered) return;
    // What the miner takes as a token (and what an HTTP header can carry).
    if (!/^[\x21-\x7e]+$/.test(entered)) {
      const message = $('token-message');
      message.textContent = 'A token is made of visible ASCII characters, without spaces.';
      message.classList.add('bad');
      return;
    }
    token = entered;
    $('token-input').value = '';
    setText('updated', 'Asking the miner\u2026');
    refresh();
  });

  // --- What the miner says --------------------------------------------------------

  function showSummary(s) {
    setText('version', s.version ? `v${s.version}` : '');
    setText('uptime', duration(s.uptime_s));

    const pool = s.pool || {};
    setText('pool-address', orDash(pool.address));
    setText('pool-tls', pool.tls ? 'yes' : 'no');
    if (!pool.connected) {
      setText('pool-since', 'not connected');
    } else if (pool.connected_since) {
      const since = new Date(pool.connected_since);
      setText('pool-since', `${since.toLocaleString()} (${duration((Date.now() - since.getTime()) / 1000)})`);
    } else {
      setText('pool-since', 'connected');
    }
    setText('pool-difficulty', orDash(pool.difficulty));
    setText('pool-job', orDash(pool.job_id));

    const total = s.hashrate || {};
    setText('rate-10s', rate(total.total_10s));
    setText('rate-60s', rate(total.total_60s));
    setText('rate-15m', rate(total.total_15m));

    const shares = s.shares || {};
    for (const outcome of ['accepted', 'stale', 'duplicate', 'low_difficulty', 'rejected', 'lost', 'found']) {
      setText(`shares-${outcome}`, orDash(shares[outcome]));
    }
    const latency = s.latency_ms || {};
    setText('latency-last', orDash(latency.last, milliseconds));
    setText('latency-average', orDash(latency.average, milliseconds));

    showWorkers(Array.isArray(s.workers) ? s.workers : []);
  }

  function showWorkers(workers) {
    const body = $('workers').tBodies[0];
    const rows = workers.map((worker) => {
      const row = document.createElement('tr');
      const cells = [worker.label, rate(worker.hashrate_10s), rate(worker.hashrate_60s), orDash(worker.hardware_errors)];
      for (const text of cells) {
        const cell = document.createElement('td');
        cell.textContent = text;
        row.append(cell);
      }
      return row;
    });
    if (rows.length === 0) {
      const row = document.createElement('tr');
      const cell = document.createElement('td');
      cell.colSpan = 4;
      cell.textContent = 'No worker yet';
      row.append(cell);
      rows.push(row);
    }
    body.replaceChildren(...rows);
  }

  function showHealth(health) {
    const ok = health.status === 'ok';
    const badge = $('health-status');
    badge.textContent = health.status || 'unknown';
    badge.classList.toggle('ok', ok);
    badge.classList.toggle('bad', !ok);
    const reasons = (health.reason || '').split('; ').filter((r) => r.length > 0);
    $('health-reasons').replaceChildren(
      ...reasons.map((reason) => {
        const item = document.createElement('li');
        item.textContent = reason;
        return item;
      }),
    );
  }

  // --- The chart ------------------------------------------------------------------

  function svg(name, attributes = {}, text = null) {
    const element = document.createElementNS(SVG, name);
    for (const [key, value] of Object.entries(attributes)) element.setAttribute(key, String(value));
    if (text !== null) element.textContent = text;
    return element;
  }

  // A round upper end for the rate axis: 1, 2 or 5 times a power of ten.
  function axisTop(value) {
    if (!(value > 0)) return 1;
    const power = 10 ** Math.floor(Math.log10(value));
    for (const step of [1, 2, 5, 10]) {
      if (value <= step * power) return step * power;
    }
    return 10 * power;
  }

  // Draws every worker's line over the last 15 minutes, sized to its box (so that
  // its text stays legible on a phone); drawn again when the box changes size.
  function drawChart(history) {
    const box = $('chart');
    const width = Math.max(240, box.clientWidth);
    const height = Math.max(140, box.clientHeight);
    const left = 64;
    const right = 10;
    const top = 10;
    const bottom = 24;
    const plotWidth = width - left - right;
    const plotHeight = height - top - bottom;

    const uptime = history.uptime_s || 0;
    const interval = history.interval_s || 10;
    const workers = (Array.isArray(history.workers) ? history.workers : []).map((worker) => ({
      label: String(worker.label),
      points: Array.isArray(worker.points) ? worker.points : [],
    }));
    const inSpan = (point) => point[0] - uptime >= -CHART_SPAN_S;
    let highest = 0;
    for (const worker of workers) {
      for (const point of worker.points.filter(inSpan)) highest = Math.max(highest, point[1]);
    }
    const topRate = axisTop(highest * 1.05);
    const x = (end) => left + ((end - uptime + CHART_SPAN_S) / CHART_SPAN_S) * plotWidth;
    const y = (value) => top + plotHeight - (value / topRate) * plotHeight;

    const chart = svg('svg', { viewBox: `0 0 ${width} ${height}`, width, height, 'aria-hidden': 'true' });
    for (let i = 0; i <= 4; i += 1) {
      const value = (topRate * i) / 4;
      chart.append(svg('line', { class: 'grid', x1: left, x2: width - right, y1: y(value), y2: y(value) }));
      chart.append(svg('text', { x: left - 6, y: y(value) + 4, 'text-anchor': 'end' }, i === 0 ? '0' : axisRate(value)));
    }
    // "10 min ago" where there is room for it, "−10 min" on a phone.
    const roomy = plotWidth / 3 >= 130;
    for (const minutes of [15, 10, 5, 0]) {
      const at = left + ((CHART_SPAN_S - minutes * 60) / CHART_SPAN_S) * plotWidth;
      const anchor = minutes === 15 ? 'start' : minutes === 0 ? 'end' : 'middle';
      const label = minutes === 0 ? 'now' : roomy ? `${minutes} min ago` : `\u2212${minutes} min`;
      chart.append(svg('line', { class: 'grid', x1: at, x2: at, y1: top, y2: top + plotHeight }));
      chart.append(svg('text', { x: at, y: height - 6, 'text-anchor': anchor }, label));
    }

    const legend = [];
    workers.forEach((worker, index) => {
      const colour = `s${index % SERIES_COLOURS}`;
      const points = worker.points.filter(inSpan);
      // A gap (the worker did not exist, or the miner was not sampling) breaks the line.
      let d = '';
      let previous = null;
      for (const [end, value] of points) {
        const move = previous === null || end - previous > 1.5 * interval;
        d += `${move ? 'M' : 'L'}${x(end).toFixed(1)},${y(value).toFixed(1)} `;
        previous = end;
      }
      const line = svg('path', { class: `series ${colour}`, d: d.trim(), 'data-worker': worker.label });
      line.append(svg('title', {}, worker.label));
      chart.append(line);
      if (points.length > 0) {
        const [end, value] = points[points.length - 1];
        chart.append(svg('circle', { class: colour, cx: x(end), cy: y(value), r: 3 }));
      }
      const item = document.createElement('li');
      item.className = colour;
      const name = document.createElement('span');
      name.textContent = worker.label;
      item.append(name);
      legend.push(item);
    });
    if (!workers.some((worker) => worker.points.some(inSpan))) {
      chart.append(
        svg('text', { class: 'empty', x: left + plotWidth / 2, y: top + plotHeight / 2, 'text-anchor': 'middle' },
          'The first points appear 10 seconds after the miner starts'),
      );
    }
    box.replaceChildren(chart);
    $('legend').replaceChildren(...legend);
  }

  let resizing = null;
  window.addEventListener('resize', () => {
    if (resizing !== null) clearTimeout(resizing);
    resizing = setTimeout(() => {
      resizing = null;
      if (lastHistory) drawChart(lastHistory);
    }, 150);
  });

  refresh();
})();
