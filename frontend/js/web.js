// Web mode: a "web:" text shown in the web card and opened in the default browser
// after a quiet pause, directly or through the assistant's best page.
import { S, byId, api, errorText, clearListRows } from './state.js';
import { el, openExternal, copyText } from './dom.js';
import { registerMode, enterMode, isActive, hideOverlays } from './modes.js';
import { openArea } from './area.js';
import { refreshTip, hideTip } from './tips.js';
import { userLocale } from './locale.js';
import {
  WEB_IDLE_DELAY, queryKeyOf, pageWebResult, bestUrl, guessedUrl, webCardView,
} from './weblogic.js';

const W = {
  ai: false, raw: '', search: '', display: '', prompt: '', key: '',
  sequence: 0, requestToken: 0, pending: false,
  result: null, resultKey: null, lastOpenedUrl: '', idleTimer: 0,
};

function cardText() {
  if (W.display) return W.display;
  return W.ai ? (W.prompt || W.search || W.key) : (W.search || W.key);
}

function drawCard(state, { opened = false, status = '', error = '' } = {}) {
  const view = webCardView({
    state, ai: W.ai, text: cardText(), result: state === 'result' ? W.result : null,
    opened, status, error, query: W.key,
  });
  const card = byId('web-card');
  card.dataset.state = view.state;
  byId('web-status').textContent = view.status;
  byId('web-title').textContent = view.title;
  byId('web-url').textContent = view.url;
  byId('web-summary').textContent = view.summary;
  byId('web-chips').replaceChildren(...view.chips.map((c) => el('span', 'chip', c)));
  byId('web-signature').hidden = !view.signature;
  byId('web-open').disabled = view.state === 'pending';
  byId('count-label').textContent = view.count;
}

function setWebStyles(on) {
  for (const node of [byId('results'), byId('search-bar'), document.body]) {
    node.classList.toggle('web-mode', on);
    node.classList.toggle('web-ai', on && W.ai);
  }
}

// parsed: parseWebQuery's answer; pass: the search pass that routed it.
export function enterWebMode(parsed, pass) {
  enterMode('web', parsed, pass);
}

function enter(parsed, pass) {
  clearTimeout(W.idleTimer);
  W.ai = parsed.ai;
  W.raw = parsed.raw;
  W.search = parsed.search;
  W.display = parsed.display;
  W.prompt = parsed.prompt;
  W.key = queryKeyOf(parsed);
  W.sequence = pass;

  setWebStyles(true);
  byId('app').classList.add('expanded');
  clearListRows();
  const list = byId('result-list');
  list.replaceChildren();
  list.scrollTop = 0;
  byId('position-label').textContent = '';
  const thumb = byId('scroll-thumb');
  thumb.style.height = '0%';
  thumb.style.top = '0%';
  hideOverlays();
  byId('web-card').hidden = false;
  openArea();
  hideTip(true);

  if (W.resultKey !== W.key) {
    W.result = null;
    W.resultKey = null;
  }
  drawCard('draft');
  if (W.result) {
    drawCard('result', { opened: false, status: 'Ready to open' });
    return;
  }
  W.idleTimer = setTimeout(() => {
    if (W.sequence === pass) resolveWeb(false);
  }, WEB_IDLE_DELAY);
}

async function openResult(fallbackText) {
  const url = bestUrl(W.result, fallbackText);
  if (!url) return { url: '', opened: false };
  try {
    await openExternal(url);
    W.lastOpenedUrl = url;
    return { url, opened: true };
  } catch (err) {
    console.error('Failed to open web URL:', errorText(err));
    return { url, opened: false };
  }
}

function showOpened(outcome) {
  let status = 'No destination available';
  if (outcome.url) status = outcome.opened ? 'Opened in default browser' : 'Ready to open';
  drawCard('result', { opened: outcome.opened, status });
}

async function useOwnResult() {
  drawCard('pending', { status: 'Preparing…' });
  W.result = pageWebResult(W.search, W.display, userLocale());
  W.resultKey = W.key;
  W.pending = false;
  showOpened(await openResult(W.search || W.display));
}

async function resolveWeb(force) {
  if (!isActive('web')) return;
  clearTimeout(W.idleTimer);
  const pass = W.sequence;
  const key = W.key;
  if (!force && W.result && W.resultKey === key && !W.pending) {
    await openNowWithResult();
    return;
  }
  if (!W.ai) {
    await useOwnResult();
    return;
  }
  const text = W.prompt || W.search || W.key;
  W.requestToken += 1;
  const token = W.requestToken;
  W.pending = true;
  drawCard('pending');
  const resolve = api('ResolveWebQuery');
  if (!resolve) {
    await useOwnResult();
    return;
  }
  let answer;
  try {
    answer = await resolve(text, true);
  } catch (err) {
    if (!isActive('web') || pass !== W.sequence || key !== W.key || token !== W.requestToken) return;
    W.pending = false;
    W.result = null;
    W.resultKey = null;
    drawCard('error', { error: errorText(err) || 'Unable to resolve that right now.', status: 'Unavailable' });
    return;
  }
  if (!isActive('web') || pass !== W.sequence || key !== W.key || token !== W.requestToken) return;
  W.pending = false;
  W.result = answer && typeof answer === 'object' ? answer : {};
  W.resultKey = key;
  showOpened(await openResult(text || W.search || W.display));
}

async function openNowWithResult() {
  const outcome = await openResult(W.prompt || W.search || W.display);
  if (outcome.opened) {
    drawCard('result', { opened: true, status: 'Opened in default browser' });
  } else {
    drawCard('error', {
      error: "We couldn't launch your browser automatically. Copy the link instead.",
      status: 'Open manually',
    });
  }
}

export function openWebNow() {
  if (!isActive('web')) return;
  clearTimeout(W.idleTimer);
  if (W.result && W.resultKey === W.key) {
    openNowWithResult();
    return;
  }
  resolveWeb(true);
}

// retain: keep the destination found, for the same text typed again.
function leave({ retain = false } = {}) {
  clearTimeout(W.idleTimer);
  W.pending = false;
  W.sequence += 1;
  W.raw = '';
  W.search = '';
  W.display = '';
  W.prompt = '';
  W.key = '';
  W.ai = false;
  if (!retain) {
    W.result = null;
    W.resultKey = null;
    W.lastOpenedUrl = '';
  }
  setWebStyles(false);
  byId('app').classList.toggle('expanded', S.isResultsVisible);
  byId('web-card').hidden = true;
  byId('web-status').textContent = '';
  byId('web-title').textContent = '';
  byId('web-url').textContent = '';
  byId('web-summary').textContent = '';
  byId('web-chips').replaceChildren();
  byId('web-signature').hidden = true;
  refreshTip(true);
}

export function installWebCard() {
  registerMode('web', { enter, leave });
  byId('web-open').addEventListener('click', () => openWebNow());
  byId('web-copy').addEventListener('click', async () => {
    if (!isActive('web')) return;
    const url = W.result ? bestUrl(W.result, W.search || W.display) : guessedUrl(W.search || W.display);
    if (await copyText(url)) {
      const button = byId('web-copy');
      button.classList.add('copied');
      setTimeout(() => button.classList.remove('copied'), 1200);
    }
  });
}
