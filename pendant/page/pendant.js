'use strict';
// The pendant's page: asks for the access code once, then follows the program's state over a
// WebSocket and can stop the run. It never starts anything.
const texts = JSON.parse(document.getElementById('texts').textContent);
const $ = (id) => document.getElementById(id);
let csrf = null;
let retries = 0;
let previewVersion = -1;
let previewLoading = false;
let previewAsked = 0;

for (const e of document.querySelectorAll('[data-text]')) e.textContent = texts[e.dataset.text];
document.title = texts.title;

function showCodeForm() {
  $('board').hidden = true;
  $('codeForm').hidden = false;
  $('code').focus();
}

function showBoard(answer) {
  csrf = answer.csrf;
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
    showBoard(await r.json());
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
  $('board').dataset.version = s.version;
  // A console command has no picture: the last cut's would stand beside it.
  if (s.preview) askPreview(s.version);
  else $('preview').hidden = true;
}

// A new picture when the state moved on and the last one has come, twice a second at most.
function askPreview(version) {
  if (version === previewVersion || previewLoading || Date.now() - previewAsked < 500) return;
  previewLoading = true;
  previewAsked = Date.now();
  previewVersion = version;
  $('preview').src = '/api/preview.png?v=' + version;
}
$('preview').addEventListener('load', () => { previewLoading = false; $('preview').hidden = false; });
$('preview').addEventListener('error', () => { previewLoading = false; });

function connect() {
  const ws = new WebSocket((location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host + '/api/live');
  ws.onopen = () => { $('banner').hidden = true; retries = 0; };
  ws.onmessage = (e) => show(JSON.parse(e.data));
  ws.onclose = () => {
    $('banner').hidden = false;
    $('stop').disabled = true;
    setTimeout(reconnect, Math.min(5000, 500 * ++retries));
  };
}

// After a lost connection: the same session if the program still knows it, else the code.
async function reconnect() {
  let r;
  try {
    r = await fetch('/api/session');
  } catch (e) {
    setTimeout(reconnect, Math.min(5000, 500 * ++retries));
    return;
  }
  if (r.status === 401) showCodeForm();
  else if (r.ok) showBoard(await r.json());
  else setTimeout(reconnect, Math.min(5000, 500 * ++retries));
}

$('stop').addEventListener('click', async () => {
  $('stop').disabled = true;
  $('stop').textContent = texts.stopping;
  try {
    const r = await fetch('/api/stop', { method: 'POST', headers: { 'X-CSRF-Token': csrf } });
    if (r.status === 401) showCodeForm();
    else if (r.ok || r.status === 409) show(await r.json());
  } finally {
    $('stop').textContent = texts.stop;
  }
});

(async () => {
  // A link with the code in its fragment (the QR code's) signs in at once; the fragment is
  // dropped from the address bar and history.
  const m = location.hash.match(/code=([^&]*)/);
  if (m) {
    history.replaceState(null, '', location.pathname);
    if (await login(decodeURIComponent(m[1]))) return;
  }
  const r = await fetch('/api/session');
  if (r.ok) showBoard(await r.json());
  else showCodeForm();
})();
