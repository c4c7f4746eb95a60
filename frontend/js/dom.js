// Small DOM helpers. Every text that came from an answer goes in through
// textContent; only the sanitised Markdown of markdown.js is ever parsed as markup.
import { highlightPieces } from './format.js';
import { errorText, shellOp } from './state.js';

export function el(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined && text !== null) node.textContent = String(text);
  return node;
}

export function fillHighlighted(node, text, query) {
  node.replaceChildren();
  for (const piece of highlightPieces(text, query)) {
    if (piece.match) {
      node.appendChild(el('mark', 'hl', piece.text));
    } else {
      node.appendChild(document.createTextNode(piece.text));
    }
  }
  return node;
}

// Puts `cls` on `node` so that its animation plays from the start. A class that is
// on already must come off with a style flush before it goes back; one that is not
// needs none, and the flush would lay out the whole page, a freshly drawn list of a
// hundred rows included.
export function playAnimation(node, cls) {
  if (node.classList.contains(cls)) {
    node.classList.remove(cls);
    void node.offsetWidth;
  }
  node.classList.add(cls);
}

// A row's own buttons (inside an element marked data-row-actions) act by
// themselves: a click or a resting pointer there is not meant for the row.
export function isRowActionTarget(target) {
  return Boolean(target && target.closest && target.closest('[data-row-actions]'));
}

export function show(node, visible) {
  if (node) node.hidden = !visible;
}

export function delay(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Copies through the web view's clipboard first, the shell second; an empty text
// is never copied.
export async function copyText(text) {
  const value = text === undefined || text === null ? '' : String(text);
  if (!value) return false;
  try {
    if (navigator.clipboard && typeof navigator.clipboard.writeText === 'function') {
      await navigator.clipboard.writeText(value);
      return true;
    }
  } catch (_) { /* fall back to the shell */ }
  const setText = shellOp('ClipboardSetText');
  if (!setText) return false;
  try {
    await setText(value);
    return true;
  } catch (err) {
    console.error('Clipboard write failed:', errorText(err));
    return false;
  }
}

// Opens a URL with the desktop's default handler; never navigates the launcher.
export async function openExternal(url) {
  const open = shellOp('BrowserOpenURL');
  if (open) {
    await open(String(url));
    return true;
  }
  const win = window.open(String(url), '_blank', 'noopener');
  if (!win) throw new Error('no browser window');
  return true;
}

export function flashCopied(node) {
  // Plays again when copied twice in a row.
  playAnimation(node, 'copied-flash');
  clearTimeout(node.copiedTimer);
  node.copiedTimer = setTimeout(() => node.classList.remove('copied-flash'), 900);
}
