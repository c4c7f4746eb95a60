// The assistant card: questions ending in "?" and the clipboard AI actions, with
// the answer typed out word by word as Markdown.
import { byId, api, errorText, clearListRows } from './state.js';
import { delay, copyText, playAnimation } from './dom.js';
import { registerMode, enterMode, hideOverlays } from './modes.js';
import { openArea, resetListHeader } from './area.js';
import { refreshTip } from './tips.js';
import { renderMarkdownInto } from './markdown.js';
import { targetLanguageName } from './locale.js';

let aiStreamId = 0;
let currentPrompt = '';
let insertText = '';

const card = () => byId('ai-card');
const statusNode = () => byId('ai-status');
const textNode = () => byId('ai-text');

function setStatus(text) {
  statusNode().textContent = text;
}

function setLoader(running) {
  byId('ai-loader').hidden = !running;
}

function prepareCard(prompt) {
  refreshTip(true);
  currentPrompt = prompt;
  clearListRows();
  byId('result-list').replaceChildren();
  hideOverlays();
  byId('results').classList.add('assistant');
  const c = card();
  c.hidden = false;
  playAnimation(c, 'reveal');
  setStatus('Synthesizing');
  setLoader(true);
  textNode().replaceChildren();
  textNode().hidden = true;
  byId('count-label').textContent = 'AI insight';
  byId('position-label').textContent = '';
  openArea();
}

function showInsert(text) {
  insertText = text;
  byId('ai-insert').hidden = !text;
}

async function typeOut(answer, stream) {
  const text = String(answer ?? '');
  const pieces = text.match(/\S+\s*/g) || [text];
  const target = textNode();
  target.replaceChildren();
  await delay(90);
  if (stream !== aiStreamId) return;
  target.hidden = false;
  let shown = '';
  for (const piece of pieces) {
    if (stream !== aiStreamId) return;
    shown += piece;
    renderMarkdownInto(target, shown);
    await delay(32 + Math.random() * 28);
  }
}

// The card shows one request: { question } typed with a "?", or { clipboardRow, action }
// from a clipboard card's AI menu.
export function askAssistant(question) {
  return enterMode('assistant', { question });
}

function enter(request) {
  if (request.clipboardRow) return runClipboardAI(request.clipboardRow, request.action);
  return ask(request.question);
}

async function ask(question) {
  // The same question again (a space typed after it) keeps its answer.
  if (currentPrompt === question && !card().hidden) return;
  aiStreamId += 1;
  const stream = aiStreamId;
  prepareCard(question);
  showInsert('');
  const ask = api('AskAI');
  if (!ask) {
    setLoader(false);
    setStatus('Unavailable');
    showPlain('The AI bridge is not ready yet. Try again shortly.');
    return;
  }
  let answer;
  try {
    answer = await ask(question);
  } catch (_) {
    if (stream !== aiStreamId) return;
    setLoader(false);
    setStatus('Unavailable');
    showPlain("We couldn't fetch an AI insight right now. Try again in a moment.");
    return;
  }
  if (stream !== aiStreamId) return;
  await typeOut(answer, stream);
  if (stream !== aiStreamId) return;
  setLoader(false);
  setStatus('Ready');
}

function showPlain(text) {
  const target = textNode();
  target.textContent = text;
  target.hidden = false;
}

const READY_STATUS = {
  summarize: () => 'Summary ready',
  translate: () => `Translation ready → ${targetLanguageName()}`,
  improve: () => 'Improved wording ready',
  explain: () => 'Explanation ready',
};

async function runClipboardAI(row, mode) {
  aiStreamId += 1;
  const stream = aiStreamId;
  prepareCard(`AI ${mode}`);
  showInsert('');
  const run = api('RunClipboardAI');
  if (!run) {
    setLoader(false);
    setStatus('AI unavailable');
    showPlain('The AI bridge is not ready yet. Try again shortly.');
    return;
  }
  setStatus(mode === 'translate' ? `Translating to ${targetLanguageName()}` : 'Processing clipboard…');
  let answer;
  try {
    answer = await run(row.id, mode);
  } catch (err) {
    if (stream !== aiStreamId) return;
    console.error('Clipboard AI failed:', errorText(err));
    setLoader(false);
    setStatus('AI unavailable');
    showPlain('We could not generate an insight for this clipboard item right now.');
    showInsert('');
    return;
  }
  if (stream !== aiStreamId) return;
  setLoader(false);
  setStatus((READY_STATUS[mode] || (() => 'AI response'))());
  const result = answer && typeof answer === 'object' ? String(answer.result ?? '') : '';
  await typeOut(result, stream);
  if (stream !== aiStreamId) return;
  showInsert(result);
}

function leave() {
  aiStreamId += 1;
  currentPrompt = '';
  byId('results').classList.remove('assistant');
  card().hidden = true;
  setLoader(false);
  setStatus('');
  textNode().replaceChildren();
  showInsert('');
  resetListHeader('0 results');
  refreshTip(true);
}

export function installAssistantCard() {
  registerMode('assistant', { enter, leave });
  const button = byId('ai-insert');
  button.addEventListener('click', async () => {
    if (!insertText) return;
    button.classList.add('busy');
    button.disabled = true;
    const ok = await copyText(insertText);
    button.disabled = false;
    button.classList.remove('busy');
    if (ok) {
      button.classList.add('success');
      setTimeout(() => button.classList.remove('success'), 1800);
    }
  });
}
