// The page: the search form kept in the address (a link shares the query), the ladder, the opened
// message and the export of what is shown.
import { Ladder } from './ladder.js';
import { MessageView } from './message_view.js';

const $ = (id) => document.getElementById(id);
const form = $('search');
const FILTER_KEYS = ['task', 'imsi', 'from', 'to', 'ifType', 'limit'];
const UNIT_PER_MS = { s: 0.001, ms: 1, us: 1000, ns: 1000000 };

let unit = 'us';
let next = null;
let query = null;

async function api(path) {
  const response = await fetch(path, { credentials: 'same-origin' });
  const body = await response.json().catch(() => ({}));
  if (!response.ok) {
    const where = body.parameter ? ` (${body.parameter})` : '';
    throw new Error(`${body.error || response.statusText}${where}`);
  }
  return body;
}

function status(text, isError = false) {
  $('status').textContent = text;
  $('status').className = isError ? 'error' : '';
}

function formatTime(timestamp) {
  const ms = Number(timestamp) / UNIT_PER_MS[unit];
  const date = new Date(ms);
  if (Number.isNaN(date.getTime())) return String(timestamp);
  return date.toISOString().substring(11, 23);
}

// datetime-local values are the viewer's local time; the API takes UTC.
function toUtc(local) {
  if (!local) return '';
  const date = new Date(local);
  return Number.isNaN(date.getTime()) ? local : date.toISOString();
}
function toLocal(utc) {
  const date = new Date(utc);
  if (Number.isNaN(date.getTime())) return '';
  const shifted = new Date(date.getTime() - date.getTimezoneOffset() * 60000);
  return shifted.toISOString().substring(0, 23);
}

// The query of the form, as the page's address and the API take it.
function formQuery() {
  const data = new FormData(form);
  const params = new URLSearchParams();
  for (const key of ['task', 'imsi']) {
    const value = String(data.get(key) || '').trim();
    if (value) params.set(key, value);
  }
  for (const key of ['from', 'to']) {
    const value = toUtc(String(data.get(key) || ''));
    if (value) params.set(key, value);
  }
  const types = data.getAll('ifType').map(String);
  const more = String(data.get('ifTypeMore') || '').split(',').map((t) => t.trim()).filter(Boolean);
  if (types.length + more.length) params.set('ifType', [...types, ...more].join(','));
  params.set('limit', String(data.get('limit')));
  return params;
}

function fillForm(params) {
  form.elements.task.value = params.get('task') || '';
  form.elements.imsi.value = params.get('imsi') || '';
  form.elements.from.value = params.get('from') ? toLocal(params.get('from')) : '';
  form.elements.to.value = params.get('to') ? toLocal(params.get('to')) : '';
  const types = (params.get('ifType') || '').split(',').filter(Boolean);
  const boxes = Array.from(form.querySelectorAll('input[name="ifType"]'));
  for (const box of boxes) box.checked = types.includes(box.value);
  form.elements.ifTypeMore.value =
    types.filter((t) => !boxes.some((box) => box.value === t)).join(',');
  const limit = params.get('limit');
  if (limit) {
    const select = form.elements.limit;
    if (!Array.from(select.options).some((option) => option.value === limit)) {
      select.add(new Option(limit));
    }
    select.value = limit;
  }
}

function filterOnly(params) {
  const filter = new URLSearchParams();
  for (const key of FILTER_KEYS) if (params.get(key)) filter.set(key, params.get(key));
  return filter;
}

const ladder = new Ladder($('ladder'), $('ladder-rows'), $('lanes'), (id) => openMessage(id));
const view = new MessageView(api);

function openMessage(id) {
  const address = new URLSearchParams(location.search);
  address.set('msg', String(id));
  history.replaceState(null, '', `?${address}`);
  view.open(id).catch((error) => status(`Message ${id}: ${error.message}`, true));
}

async function load(params, append) {
  const request = new URLSearchParams(params);
  if (append && next) request.set('after', next);
  status('Searching…');
  const started = performance.now();
  const answer = await api(`/api/traces?${request}`);
  if (answer.timestampUnit) unit = answer.timestampUnit;
  // Measured by the ladder benchmark: from the answer to the arrows on screen.
  performance.mark('ladder-start');
  if (!append) ladder.clear();
  ladder.add(answer.traces, formatTime);
  requestAnimationFrame(() => setTimeout(() => {
    performance.measure('ladder-drawn', 'ladder-start');
  }));
  next = answer.next;
  $('more').hidden = !next;
  const took = Math.round(performance.now() - started);
  status(`${ladder.messages.length} messages${next ? ' (more available)' : ''} in ${took} ms`);
}

async function search(params) {
  query = filterOnly(params);
  $('export').href = `/api/export.pcapng?${query}`;
  try {
    await load(query, false);
  } catch (error) {
    ladder.clear();
    $('more').hidden = true;
    status(error.message, true);
  }
}

form.addEventListener('submit', (event) => {
  event.preventDefault();
  const params = formQuery();
  history.pushState(null, '', `?${params}`);
  search(params);
});

$('more').addEventListener('click', () => {
  load(query, true).catch((error) => status(error.message, true));
});

function fromAddress() {
  const params = new URLSearchParams(location.search);
  fillForm(params);
  if (FILTER_KEYS.some((key) => params.get(key) && key !== 'limit')) {
    search(formQuery()).then(() => {
      if (params.get('msg')) openMessage(params.get('msg'));
    });
  }
}

window.addEventListener('popstate', fromAddress);
fromAddress();
