// A plain stand-in for the launcher page: one field, SearchFiles on every change,
// the index status below it. It speaks both shells' transports.
'use strict';

const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quorvane;
const token = (/(?:^#|&)token=([0-9a-f]+)/.exec(window.location.hash) || [])[1] || '';

function unwrap(envelope) {
  if (typeof envelope === 'string') envelope = JSON.parse(envelope);
  if (envelope && envelope.error) throw new Error(envelope.error);
  return envelope ? envelope.result : null;
}

async function call(method, ...args) {
  if (handler) return unwrap(await handler.postMessage({ kind: 'call', method, args }));
  const response = await fetch('/bridge/call', {
    method: 'POST',
    headers: { 'Authorization': 'Bearer ' + token, 'Content-Type': 'application/json' },
    body: JSON.stringify({ method, args }),
  });
  return unwrap(await response.json());
}

function showStatus(progress, ready) {
  const status = document.getElementById('status');
  if (ready) status.textContent = 'Index ready.';
  else if (progress) status.textContent = progress.phase + ': ' + (progress.message || '');
}

async function search() {
  const list = document.getElementById('results');
  const query = document.getElementById('query').value;
  let files = [];
  try {
    // The answer is a table: each row holds its record's fields in the order of "fields".
    const answer = query.trim().length >= 2 ? await call('SearchFiles', query) : null;
    const at = (name) => (answer ? answer.fields.indexOf(name) : -1);
    files = answer ? answer.rows.map((row) => ({ Name: row[at('Name')], Path: row[at('Path')] })) : [];
  } catch (err) {
    document.getElementById('status').textContent = String(err.message || err);
  }
  list.replaceChildren(...files.map((f) => {
    const item = document.createElement('li');
    item.textContent = f.Name;
    const path = document.createElement('span');
    path.textContent = f.Path;
    item.append(path);
    return item;
  }));
}

async function pollStatus() {
  try {
    const status = await call('GetIndexStatus');
    showStatus(status.progress, status.ready);
    if (status.ready) return;
  } catch (err) {
    document.getElementById('status').textContent = String(err.message || err);
  }
  setTimeout(pollStatus, 1000);
}

window.quorvane = { __emit(name, payload) { if (name === 'index-progress') showStatus(payload, false); } };
document.getElementById('query').addEventListener('input', search);
pollStatus();
