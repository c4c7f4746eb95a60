// Routing of the typed text, the default search pass, the index status with its
// progress strip, the keyboard dispatcher and the window's focus handling.
import {
  S, byId, api, shellOp, errorText, searchInput, ROUTE_DEBOUNCE_MS, STATUS_POLL_MS,
  PROGRESS_HIDE_MS, KEY_MOVE_THROTTLE_MS,
} from './state.js';
import { formatCount, percentOf, phaseLabel, progressPlaceholder } from './format.js';
import { normalizeInstantResults, fileRows, preferExecutables } from './rows.js';
import { answerIcons } from './icons.js';
import { matchQuickActions, quickActionRow } from './quick.js';
import { quickCatalog, quickAvailability, applicationAt } from './quickstate.js';
import { isActive, leaveMode, leaveAll } from './modes.js';
import { closeArea, busyBegin, busyComplete, busyEmpty, busyReset } from './area.js';
import { moveSelection, activateSelected, clearFieldForClose, setCancelRouteHook } from './results.js';
import { renderSearchRows, isContextMenuOpen, closeContextMenu } from './searchrows.js';
import { enterClipboardMode, clipboardMenusOpen, closeClipboardMenus } from './clipboard.js';
import { isWebQuery, parseWebQuery } from './weblogic.js';
import { enterWebMode, openWebNow } from './web.js';
import { askAssistant } from './assistant.js';
import { hidePreview } from './preview.js';
import { refreshTip, hideTip, showTips } from './tips.js';
import { dismissLogin, scheduleLogin, cancelLoginTimer, showLoginPanel, confirmLogin } from './login.js';
import { markKey, markRoute, markFilesCall, markFilesAnswer, markFilesPainted } from './timing.js';
import { pageLocale } from './locale.js';

const isQuestion = (trimmed) => trimmed.length > 1 && trimmed.endsWith('?');
const CLIPBOARD_PREFIX = /^clipboard:\s*/i;

let routeTimer = 0;

export function cancelPendingRoute() {
  clearTimeout(routeTimer);
  routeTimer = 0;
}
setCancelRouteHook(cancelPendingRoute);

export function onInput() {
  const keyAt = markKey();
  refreshTip(true);
  cancelPendingRoute();
  const text = searchInput().value;
  routeTimer = setTimeout(() => {
    routeTimer = 0;
    filterResults(text, keyAt);
  }, ROUTE_DEBOUNCE_MS);
}

// keyAt: when the last key of a debounced text was pressed (timing marks only).
export function filterResults(text, keyAt = null) {
  S.currentQuery = text;
  S.searchSequence += 1;
  const pass = S.searchSequence;
  const trimmed = text.trim();
  const lower = trimmed.toLowerCase();

  if (lower !== '/login' && lower !== '/status') dismissLogin();
  if (lower === '/login' || lower === '/status') {
    busyReset(pass);
    scheduleLogin(lower === '/login' ? 'signin' : 'status', pass);
    return;
  }
  if (CLIPBOARD_PREFIX.test(trimmed)) {
    busyReset(pass);
    // The web destination found stays for when the same web text comes back.
    leaveMode('web', { retain: true });
    enterClipboardMode(trimmed.replace(CLIPBOARD_PREFIX, ''));
    return;
  }
  leaveMode('clipboard');
  if (isWebQuery(trimmed)) {
    busyReset(pass);
    enterWebMode(parseWebQuery(trimmed), pass);
    return;
  }
  leaveMode('web');
  if (!trimmed) {
    busyReset(pass);
    leaveAll();
    closeArea();
    return;
  }
  if (isQuestion(trimmed)) {
    busyReset(pass);
    askAssistant(trimmed);
    return;
  }
  leaveMode('assistant');
  defaultSearch(text, trimmed, pass, markRoute(pass, keyAt));
}

function isStale(pass, trimmed) {
  if (pass !== S.searchSequence) return true;
  const current = S.currentQuery.trim();
  return current !== trimmed || isQuestion(current);
}

// Settles with { files } or { err }, so an answer left unread by a stale pass is no
// unhandled rejection. It settles once the page holds the answer's icons: even an
// answer that turns out stale brings them, for the next answer shows the same.
function askFiles(text, timing) {
  markFilesCall(timing);
  return new Promise((resolve) => resolve(api('SearchFiles')(text))).then(async (files) => {
    markFilesAnswer(timing);
    await answerIcons.fetchFor(files, api('GetIcons'));
    return { files };
  }, (err) => ({ err }));
}

// The desktop entry of an installed application is shown by the application's name,
// and starts it.
function withApplicationName(row) {
  const app = applicationAt(row.path);
  return app ? { ...row, title: app.appName, application: app } : row;
}

async function defaultSearch(text, trimmed, pass, timing) {
  busyBegin(pass);
  const quickRows = matchQuickActions(trimmed, quickCatalog(), quickAvailability())
    .map((entry) => quickActionRow(entry, quickAvailability()));
  // The file search does not wait for the instant answers (one bridge round trip
  // less before the rows); its answer is still applied after them, as before.
  const wantsFiles = () => trimmed.length >= 2 && S.indexReady && Boolean(api('SearchFiles'));
  let filesAnswer = wantsFiles() ? askFiles(text, timing) : null;
  let instantRows = [];
  const getInstant = api('GetInstantResults');
  if (getInstant) {
    try {
      instantRows = normalizeInstantResults(await getInstant(trimmed));
    } catch (_) {
      instantRows = [];
    }
  }
  if (isStale(pass, trimmed)) return;

  // The index may have become ready while the instant answers were on their way.
  if (!filesAnswer && wantsFiles()) filesAnswer = askFiles(text, timing);
  // The spinner runs while only the file answer can still bring rows; otherwise
  // it stops now and each ending below only resets it.
  const useBusy = Boolean(filesAnswer) && instantRows.length === 0;
  const settle = (ending) => (useBusy ? ending(pass) : busyReset(pass));
  if (!useBusy) busyReset(pass);
  const early = [...instantRows, ...quickRows];
  if (early.length) {
    renderSearchRows(early, { instant: instantRows.length, quick: quickRows.length, files: 0 });
  }
  if (!filesAnswer) return;
  if (useBusy) busyBegin(pass);

  const answer = await filesAnswer;
  if ('err' in answer) {
    if (isStale(pass, trimmed)) return;
    console.error('Search failed:', errorText(answer.err));
    if (early.length) {
      renderSearchRows(early, { instant: instantRows.length, quick: quickRows.length, files: 0 });
      settle(busyComplete);
    } else if (!isQuestion(S.currentQuery.trim())) {
      closeArea();
      settle(busyEmpty);
    }
    return;
  }
  if (isStale(pass, trimmed)) return;
  const rows = preferExecutables(fileRows(answer.files, answerIcons.get), trimmed).map(withApplicationName);
  const all = [...instantRows, ...quickRows, ...rows];
  if (!all.length) {
    renderSearchRows([]);
    settle(busyEmpty);
    return;
  }
  renderSearchRows(all, { instant: instantRows.length, quick: quickRows.length, files: rows.length });
  markFilesPainted(timing, rows.length);
  settle(busyComplete);
}

// Index status and the progress strip.
let statusTimer = 0;

function setPlaceholder(text) {
  searchInput().placeholder = text;
}

function scheduleStatusCheck() {
  clearTimeout(statusTimer);
  statusTimer = setTimeout(checkIndexStatus, STATUS_POLL_MS);
}

export async function checkIndexStatus() {
  const getStatus = api('GetIndexStatus');
  if (!getStatus) {
    setPlaceholder('Quorvane bindings are not loaded; restart the launcher.');
    return;
  }
  let status;
  try {
    status = await getStatus();
  } catch (err) {
    hideTip(true);
    setPlaceholder('ERROR: ' + errorText(err));
    scheduleStatusCheck();
    return;
  }
  status = status && typeof status === 'object' ? status : {};
  if (typeof status.count === 'number') S.knownIndexCount = status.count;
  const ready = Boolean(status.ready);
  if (status.progress && typeof status.progress === 'object') updateProgress(status.progress);
  else if (!ready && S.lastProgress) updateProgress(S.lastProgress);
  S.indexReady = ready;
  if (S.indexReady) {
    if (!searchInput().value) setPlaceholder('');
    showTips();
    return;
  }
  hideTip(true);
  if (!searchInput().value) setPlaceholder(progressPlaceholder(status.progress || S.lastProgress));
  scheduleStatusCheck();
}

export function updateProgress(event) {
  if (!S.indexReady) hideTip(true);
  const strip = byId('progress-strip');
  if (!event || typeof event !== 'object') {
    S.lastProgress = null;
    strip.hidden = true;
    return;
  }
  S.lastProgress = event;
  // A first build is searchable before its cache is saved: the save's reports come
  // after the ready one and do not bring the strip back.
  if (S.indexReady && event.phase === 'cache_save') return;
  const current = Number(event.current) || 0;
  const total = Math.max(Number(event.total) || 0, current);
  const bar = byId('progress-bar');
  const counts = byId('progress-counts');
  const message = byId('progress-message');
  byId('progress-phase').textContent = phaseLabel(event.phase);
  message.textContent = event.message || '';
  message.hidden = !event.message;
  bar.classList.remove('indeterminate', 'failed');
  if (event.determinate && total > 0) {
    const pct = percentOf(current, total);
    bar.style.width = `${pct}%`;
    counts.textContent = `${formatCount(current, pageLocale())} / ${formatCount(total, pageLocale())} (${pct}%)`;
    counts.hidden = false;
  } else if (event.determinate) {
    bar.style.width = '100%';
    counts.hidden = true;
  } else {
    bar.style.width = '40%';
    bar.classList.add('indeterminate');
    counts.hidden = true;
  }
  const failed = event.phase === 'finalize' && !event.determinate;
  if (failed) bar.classList.add('failed');
  strip.hidden = false;
  if (!S.indexReady && !searchInput().value) setPlaceholder(progressPlaceholder(event));

  if (event.phase === 'finalize' && event.determinate) {
    S.indexReady = true;
    S.knownIndexCount = Number(event.total) || 0;
    if (!searchInput().value) setPlaceholder('');
    showTips();
    clearTimeout(S.progressHideTimer);
    S.progressHideTimer = setTimeout(() => { strip.hidden = true; }, PROGRESS_HIDE_MS);
  } else {
    clearTimeout(S.progressHideTimer);
  }
}

// Keyboard dispatcher: one handler for the whole page.
let lastMoveAt = 0;

function throttledMove(delta) {
  const now = performance.now();
  if (now - lastMoveAt < KEY_MOVE_THROTTLE_MS) return;
  lastMoveAt = now;
  moveSelection(S.selectedIndex + delta);
}

export function onKeyDown(event) {
  const key = event.key;
  const input = searchInput();
  if (key === 'ArrowDown' || key === 'ArrowUp' || key === 'Tab') {
    if (!S.isResultsVisible) {
      if (input.value.trim() && (key === 'ArrowDown' || (key === 'Tab' && !event.shiftKey))) {
        cancelPendingRoute();
        filterResults(input.value);
      }
      return;
    }
    event.preventDefault();
    if (document.activeElement !== input) input.focus();
    const down = key === 'ArrowDown' || (key === 'Tab' && !event.shiftKey);
    throttledMove(down ? 1 : -1);
    return;
  }
  if (key === 'Enter') {
    event.preventDefault();
    if (event.shiftKey || event.ctrlKey || event.altKey || event.metaKey) return;
    onEnter(input.value.trim().toLowerCase());
    return;
  }
  if (key === 'Escape') {
    event.preventDefault();
    onEscape();
  }
}

function onEnter(lower) {
  if (lower === '/login') {
    if (isActive('login')) {
      confirmLogin();
    } else {
      busyReset(S.searchSequence);
      cancelLoginTimer();
      showLoginPanel('signin', 'login');
    }
    return;
  }
  if (lower === '/status') {
    if (!isActive('login')) {
      busyReset(S.searchSequence);
      cancelLoginTimer();
      showLoginPanel('status', 'status');
    }
    return;
  }
  if (isActive('login')) {
    confirmLogin();
    return;
  }
  if (isActive('web')) {
    openWebNow();
    return;
  }
  if (S.isResultsVisible && S.currentResults.length) activateSelected();
}

function onEscape() {
  if (isContextMenuOpen()) {
    closeContextMenu();
    return;
  }
  if (clipboardMenusOpen()) {
    closeClipboardMenus();
    return;
  }
  hidePreview(true);
  if (searchInput().value) {
    clearFieldForClose();
    closeArea();
    refreshTip();
    return;
  }
  const quit = shellOp('Quit');
  if (quit) quit().catch((err) => console.error('Quit failed:', errorText(err)));
}

// Window focus and hiding.
export function onWindowFocus() {
  S.windowHasFocus = true;
  const setVisible = api('SetVisible');
  if (setVisible) setVisible(true).catch(() => {});
  setTimeout(() => {
    searchInput().focus();
    refreshTip(true);
  }, 50);
}

export function onWindowBlur() {
  S.windowHasFocus = false;
  hideTip(true);
  setTimeout(() => {
    if (!S.windowHasFocus && !S.ignoreNextBlur) {
      const setVisible = api('SetVisible');
      if (setVisible) setVisible(false).catch(() => {});
      const hide = shellOp('WindowHide');
      if (hide) hide().catch((err) => console.error('Window hide failed:', errorText(err)));
    }
    S.ignoreNextBlur = false;
  }, 100);
}

export function onHotkeyShow() {
  S.ignoreNextBlur = true;
  refreshTip(true);
  setTimeout(() => {
    S.ignoreNextBlur = false;
    refreshTip(true);
  }, 500);
}

export function onCloseButton() {
  clearFieldForClose();
  closeArea();
  searchInput().focus();
  refreshTip(true);
}

