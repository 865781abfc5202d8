'use strict';
// The pendant's page: asks for the access code once, then follows the program's state over a
// WebSocket and can stop the run. It never starts anything. The session's token stays with
// this page (this tab, this origin): the browser hands the cookie to any server on the same
// host, but never the token.
const texts = JSON.parse(document.getElementById('texts').textContent);
const $ = (id) => document.getElementById(id);
const tokenKey = 'kerfline-token';
let token = sessionStorage.getItem(tokenKey);
let retries = 0;
let previewVersion = -1;
let previewLoading = false;
let previewAsked = 0;
let live = null; // the page's WebSocket

for (const e of document.querySelectorAll('[data-text]')) e.textContent = texts[e.dataset.text];
document.title = texts.title;

function showCodeForm() {
  token = null;
  sessionStorage.removeItem(tokenKey);
  if (live) {
    const ws = live;
    live = null;
    ws.close();
  }
  $('board').hidden = true;
  $('codeForm').hidden = false;
  $('code').focus();
}

function showBoard() {
  $('codeForm').hidden = true;
  $('board').hidden = false;
  connect();
}

async function login(code) {
  const r = await fetch('/api/login', {
    method: 'POST',
    headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
    body: 'code=' + encodeURIComponent(code),
  });
  if (r.ok) {
    token = (await r.json()).token;
    sessionStorage.setItem(tokenKey, token);
    showBoard();
    return true;
  }
  $('codeError').textContent = r.status === 429 ? texts.busy : texts.wrong;
  return false;
}

$('codeForm').addEventListener('submit', (e) => {
  e.preventDefault();
  $('codeError').textContent = '';
  login($('code').value);
});

function show(s) {
  $('job').textContent = s.job || texts.title;
  $('port').textContent = s.port || '-';
  $('state').textContent = s.stateText;
  $('state').dataset.state = s.state;
  $('report').textContent = s.endReport;
  $('records').textContent = s.records || '-';
  $('timeLeft').textContent = s.timeLeft || '-';
  $('progress').max = Math.max(s.total, 1);
  $('progress').value = s.done;
  $('stop').disabled = s.state !== 'running';
  if (s.state !== 'running') $('stop').textContent = texts.stop;
  $('log').textContent = s.log.join('\n');
  showToday(s.today || []);
  $('board').dataset.version = s.version;
  // A console command has no picture: the last cut's would stand beside it.
  if (s.preview) askPreview(s.version);
  else $('preview').hidden = true;
}

// The station's last runs today, with their outcome: text only, never markup.
function showToday(runs) {
  $('todayList').hidden = runs.length === 0;
  $('today').replaceChildren(...runs.map((r) => {
    const row = document.createElement('tr');
    row.dataset.state = r.state;
    for (const text of [r.started, r.job, r.records, r.outcome]) {
      const cell = document.createElement('td');
      cell.textContent = text;
      row.append(cell);
    }
    return row;
  }));
}

// A new picture when the state moved on and the last one has come, twice a second at most.
function askPreview(version) {
  if (version === previewVersion || previewLoading || Date.now() - previewAsked < 500) return;
  previewLoading = true;
  previewAsked = Date.now();
  previewVersion = version;
  $('preview').src = '/api/preview.png?v=' + version + '&token=' + encodeURIComponent(token);
}
$('preview').addEventListener('load', () => { previewLoading = false; $('preview').hidden = false; });
$('preview').addEventListener('error', () => { previewLoading = false; });

function connect() {
  const ws = new WebSocket((location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host +
                           '/api/live?token=' + encodeURIComponent(token));
  live = ws;
  ws.onopen = () => { $('banner').hidden = true; retries = 0; };
  ws.onmessage = (e) => show(JSON.parse(e.data));
  ws.onclose = () => {
    if (!token || live !== ws) return; // signed out here: nothing to come back to
    $('banner').hidden = false;
    $('stop').disabled = true;
    setTimeout(reconnect, Math.min(5000, 500 * ++retries));
  };
}

// Whether the program still knows this page's session: the board, the code, or a moment's wait.
async function reconnect() {
  let r;
  try {
    r = await fetch('/api/state', { headers: { 'X-CSRF-Token': token || '' } });
  } catch (e) {
    setTimeout(reconnect, Math.min(5000, 500 * ++retries));
    return;
  }
  if (r.status === 401) showCodeForm();
  else if (r.ok) showBoard();
  else setTimeout(reconnect, Math.min(5000, 500 * ++retries));
}

// The stop goes out again if the connection breaks before its answer: a stop that reached the
// program is harmless to repeat.
async function sendStop() {
  for (let attempt = 0; attempt < 5; ++attempt) {
    try {
      return await fetch('/api/stop', { method: 'POST', headers: { 'X-CSRF-Token': token } });
    } catch (e) {
      await new Promise((resolve) => setTimeout(resolve, 200));
    }
  }
  return null;
}

$('stop').addEventListener('click', async () => {
  $('stop').disabled = true;
  $('stop').textContent = texts.stopping;
  try {
    const r = await sendStop();
    if (r && r.status === 401) showCodeForm();
    else if (r && (r.ok || r.status === 409)) show(await r.json());
  } finally {
    $('stop').textContent = texts.stop;
  }
});

// This device no longer holds the session: the code is needed again here.
$('signOut').addEventListener('click', async () => {
  try {
    await fetch('/api/logout', { method: 'POST', headers: { 'X-CSRF-Token': token || '' } });
  } catch (e) {
    // Gone or not, this page forgets it.
  }
  showCodeForm();
});

(async () => {
  // A link with the code in its fragment (the QR code's) signs in at once; the fragment is
  // dropped from the address bar and history.
  const m = location.hash.match(/code=([^&]*)/);
  if (m) {
    history.replaceState(null, '', location.pathname);
    if (await login(decodeURIComponent(m[1]))) return;
  }
  if (token) reconnect();
  else showCodeForm();
})();
