// Start-up of the launcher page: wait for the bridge, wire every handler and
// subscription, then ask the application for its state.
import { S, byId, shellOp, searchInput, errorText } from './js/state.js';
import { initLocale, fetchUserLocale } from './js/locale.js';
import { setQuickPlatform, requestQuickAvailability, refreshApplications } from './js/quickstate.js';
import {
  filterResults, onInput, onKeyDown, onWindowFocus, onWindowBlur, onHotkeyShow, onCloseButton,
  checkIndexStatus, updateProgress,
} from './js/router.js';
import { installSearchRows } from './js/searchrows.js';
import { installClipboard, onClipboardUpdated } from './js/clipboard.js';
import { installWebCard } from './js/web.js';
import { installAssistantCard } from './js/assistant.js';
import { installPreviewPanel, hidePreview } from './js/preview.js';
import { installBanner, checkForUpdate } from './js/banner.js';
import { installLoginPanel, fetchAuthStatus, setAuthStatus } from './js/login.js';
import { refreshTip, fetchNotices } from './js/tips.js';
import { loadMarkdown, routeLinksToBrowser } from './js/markdown.js';

async function detectPlatform() {
  const platform = shellOp('Platform');
  if (!platform) return;
  try {
    const answer = await platform();
    S.platform = answer === 'windows' ? 'windows' : 'linux';
  } catch (err) {
    console.error('Platform lookup failed:', errorText(err));
  }
  document.body.dataset.platform = S.platform;
  setQuickPlatform(S.platform);
}

function installDragHandle() {
  const handle = byId('search-wrapper');
  const drag = shellOp('WindowStartDrag');
  if (!drag || window.quorvane.shell.kind !== 'window') return;
  handle.addEventListener('mousedown', (event) => {
    if (event.button !== 0 || event.target.closest('input, button, a')) return;
    drag().catch(() => {});
  });
}

function installHandlers() {
  const input = searchInput();
  input.addEventListener('input', onInput);
  input.addEventListener('focus', () => {
    byId('search-bar').classList.add('focused');
    refreshTip(true);
  });
  input.addEventListener('blur', () => {
    byId('search-bar').classList.remove('focused');
    refreshTip(true);
  });
  document.addEventListener('keydown', onKeyDown);
  document.addEventListener('contextmenu', (event) => event.preventDefault());
  window.addEventListener('focus', onWindowFocus);
  window.addEventListener('blur', onWindowBlur);
  document.addEventListener('visibilitychange', () => refreshTip(document.hidden));
  byId('close-button').addEventListener('click', onCloseButton);
  window.addEventListener('resize', () => hidePreview(true));
  installSearchRows();
  installClipboard();
  installWebCard();
  installAssistantCard();
  installPreviewPanel();
  installBanner();
  installLoginPanel();
  installDragHandle();
  routeLinksToBrowser(byId('ai-text'));
  routeLinksToBrowser(byId('preview-body'));
  byId('ai-site').addEventListener('click', (event) => {
    event.preventDefault();
    const open = shellOp('BrowserOpenURL');
    if (open) open(byId('ai-site').href).catch(() => {});
  });
}

function subscribe() {
  const { events } = window.quorvane;
  events.on('hotkey-show', onHotkeyShow);
  events.on('index-progress', (payload) => updateProgress(payload));
  events.on('auth-updated', (payload) => setAuthStatus(payload));
  events.on('clipboard-updated', (payload) => onClipboardUpdated(payload));
  events.on('notice', () => fetchNotices());
  events.on('applications-updated', () => refreshApplications(filterResults));
}

async function start() {
  initLocale();
  if (!window.quorvane || !window.quorvane.App) {
    setTimeout(start, 100);
    return;
  }
  loadMarkdown();
  fetchUserLocale();
  await detectPlatform();
  checkIndexStatus();
  fetchAuthStatus();
  searchInput().focus();
  installHandlers();
  subscribe();
  requestQuickAvailability(filterResults);
  refreshApplications(filterResults);
  refreshTip(true);
  fetchNotices();
  checkForUpdate();
  document.body.dataset.ready = 'true';
}

start();
