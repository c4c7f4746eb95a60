// The rotating search tip over the empty field, and the application's notices, each
// shown there once in place of a tip.
import { S, api, errorText, searchInput } from './state.js';
import { formatCount } from './format.js';
import { playAnimation } from './dom.js';
import { isActive } from './modes.js';
import { pageLocale } from './locale.js';

const TIP_ROTATION_INTERVAL = 6500;
const TIP_TRANSITION_DELAY = 240;

export const SEARCH_TIPS = [
  () => 'Search your entire system instantly.',
  () => (S.knownIndexCount > 0
    ? `Dive into ${formatCount(S.knownIndexCount, pageLocale())} indexed files without breaking flow.` : ''),
  () => 'Chat with Tallowmere AI: end your question with "?" to ask the AI.',
  () => 'Try natural language: "What is the current Bitcoin price?"',
  () => 'Type "web: something" to search it online fast',
  () => 'Add "?" like "web: best laptop?" to let AI pick the top page',
  () => 'Use "web:" with "?" for Tallowmere to find and open the best match',
  () => 'Filter fast: use ".pdf budget review" to focus on PDFs.',
  () => 'Launch tools instantly: type "cmd" or "services" then press Enter.',
  () => 'Use Up/Down or Tab to move, Enter to open the highlighted item.',
  () => 'Right-click a result to copy its path or run it as admin.',
  () => 'Press Esc to clear the field, Esc again to close Quorvane.',
  () => 'Dial in executables: pair queries with ".exe" or ".msi" to surface launchers fast.',
  () => 'Hide folders: append "-dir" or "nodir" to show files only.',
  () => 'Need folders only? Use "-file" or "onlyfolders" to filter for directories.',
  () => 'Limit scope with "path:projects/client" or "in:downloads".',
  () => 'Keep names precise: add "exact:true" for exact filename matches.',
  () => 'Trim clutter: use ".-zip" or "-.zip" to exclude specific extensions.',
  () => 'Stay current: try "modified:today" or "modified:week" for fresh files.',
  () => 'Convert units instantly: try "100km to miles" or "50F to C".',
  () => 'Convert weight: type "150 lbs to kg" or "75kg to pounds".',
  () => 'Calculate colors: type "#ff5733 to rgb" or "rgb(255,87,51) to hex".',
  () => 'Quick math: enter "15 * 12.5" or "sqrt(144)" for instant results.',
  () => 'Currency conversion: type "100 USD to EUR" for live exchange rates.',
  () => 'Hover over files to preview them instantly without opening.',
  () => 'With "clipboard:" open, tap the AI spark for summarize/translate/improve/explain or hit the overflow menu to copy plain text or delete fast.',
];

let tipIndex = -1;
let rotationTimer = 0;
let transitionTimer = 0;
// Notices waiting for the tip line, and the one it shows until the next rotation.
const pendingNotices = [];
let shownNotice = '';

const overlay = () => document.getElementById('tip');

function tipsMayShow() {
  return S.indexReady && !isActive('assistant') && !isActive('web') && !document.hidden &&
    searchInput().value.trim() === '';
}

// The first non-empty tip from a position, going once around the list.
export function resolveTip(position) {
  const n = SEARCH_TIPS.length;
  for (let step = 0; step < n; step += 1) {
    const at = (((position + step) % n) + n) % n;
    const text = String(SEARCH_TIPS[at]() || '').trim();
    if (text) return { position: at, text };
  }
  return null;
}

function isShown() {
  const node = overlay();
  return node.classList.contains('visible') && node.textContent !== '';
}

function fadeIn(text) {
  searchInput().placeholder = '';
  const node = overlay();
  node.textContent = text;
  node.classList.remove('fading');
  playAnimation(node, 'visible');
}

function showText(text, immediate) {
  searchInput().placeholder = '';
  clearTimeout(transitionTimer);
  const node = overlay();
  if (!text) {
    node.classList.remove('visible', 'fading');
    node.textContent = '';
    return;
  }
  if (node.textContent === text && isShown() && !immediate) return;
  if (immediate || !isShown()) {
    fadeIn(text);
    return;
  }
  node.classList.add('fading');
  transitionTimer = setTimeout(() => fadeIn(text), TIP_TRANSITION_DELAY);
}

export function hideTip(immediate) {
  clearTimeout(rotationTimer);
  clearTimeout(transitionTimer);
  const node = overlay();
  if (!node) return;
  if (immediate || !isShown()) {
    node.classList.remove('visible', 'fading');
    node.textContent = '';
    return;
  }
  node.classList.add('fading');
  transitionTimer = setTimeout(() => {
    node.classList.remove('visible', 'fading');
    node.textContent = '';
  }, TIP_TRANSITION_DELAY);
}

function restartRotation() {
  clearTimeout(rotationTimer);
  rotationTimer = setTimeout(rotate, TIP_ROTATION_INTERVAL);
}

// The text for the tip line from a position: the notice being shown, else the next
// waiting one (when `nextNotice`), else the tip resolved from the position, whose
// index is then kept. '' when there is nothing to show.
function lineText(position, nextNotice) {
  if (nextNotice) shownNotice = pendingNotices.shift() || '';
  if (shownNotice) return shownNotice;
  const tip = resolveTip(position);
  if (!tip) return '';
  tipIndex = tip.position;
  return tip.text;
}

function rotate() {
  if (!tipsMayShow()) {
    hideTip(false);
    return;
  }
  // A notice stands for one turn of the rotation.
  const text = lineText(tipIndex < 0 ? 0 : tipIndex + 1, true);
  if (!text) {
    hideTip(false);
    return;
  }
  showText(text, false);
  restartRotation();
}

export function refreshTip(immediate = false) {
  if (!tipsMayShow()) {
    hideTip(immediate);
    return;
  }
  const text = lineText(tipIndex < 0 ? 0 : tipIndex, !shownNotice);
  if (!text) {
    hideTip(immediate);
    return;
  }
  const node = overlay();
  if (immediate || !isShown()) fadeIn(text);
  else if (node.textContent !== text) showText(text, false);
  restartRotation();
}

export function showTips() {
  refreshTip(true);
}

// Takes the notices the application holds for the page (at start, and whenever a
// "notice" event says another one is waiting); each shows once, before the next tip.
export async function fetchNotices() {
  const take = api('TakeNotices');
  if (!take) return;
  try {
    const notices = await take();
    for (const text of Array.isArray(notices) ? notices : []) {
      if (String(text || '').trim()) pendingNotices.push(String(text).trim());
    }
  } catch (err) {
    console.error('Notices lookup failed:', errorText(err));
    return;
  }
  if (pendingNotices.length) refreshTip(true);
}
