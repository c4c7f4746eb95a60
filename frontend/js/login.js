// The sign-in panel of "/login" and "/status", and the sign-in status it shows.
import { S, byId, api, errorText, searchInput, clearListRows } from './state.js';
import { el } from './dom.js';
import { relativeFromSeconds } from './format.js';
import { registerMode, enterMode, leaveMode, isActive, hideOverlays } from './modes.js';
import { openArea, closeArea } from './area.js';
import { refreshTip } from './tips.js';
import { clearFieldForClose } from './results.js';

const LOGIN_PROMPT_DELAY = 2000;

let auth = normalizeAuth(null);
let view = 'signin';
let source = '';
let inFlight = false;
let panelTimer = 0;
let actionMessage = '';
let closeAfterSignInTimer = 0;

export function normalizeAuth(status) {
  const s = status && typeof status === 'object' ? status : {};
  const text = (v) => (v === undefined || v === null ? '' : String(v).trim());
  return {
    authenticated: Boolean(s.authenticated), username: text(s.username), email: text(s.email),
    pending: Boolean(s.pending), hasToken: Boolean(s.hasToken), message: text(s.message),
    lastChecked: Number(s.lastChecked) || 0,
  };
}

export function setAuthStatus(status) {
  auth = normalizeAuth(status);
  if (!auth.pending) inFlight = false;
  if (!isActive('login')) return;
  actionMessage = '';
  drawPanel();
  if (view === 'signin' && source === 'login' && auth.authenticated && !auth.pending) {
    clearTimeout(closeAfterSignInTimer);
    closeAfterSignInTimer = setTimeout(() => {
      if (!isActive('login')) return;
      dismissLogin();
      clearFieldForClose();
      closeArea();
      refreshTip(true);
    }, 900);
  }
}

export async function fetchAuthStatus() {
  const get = api('GetAuthStatus');
  if (!get) return;
  try {
    setAuthStatus(await get());
  } catch (err) {
    console.error('Auth status fetch failed:', errorText(err));
  }
}

async function refreshAuth(withInterim) {
  const refresh = api('RefreshAuth');
  if (!refresh) return;
  if (withInterim) setAuthStatus({ ...auth, pending: true, message: 'Checking your session…' });
  try {
    setAuthStatus(await refresh());
  } catch (err) {
    console.error('Auth refresh failed:', errorText(err));
    setAuthStatus({ ...auth, pending: false, message: 'Unable to refresh session right now.' });
  }
}

export function cancelLoginTimer() {
  clearTimeout(panelTimer);
  panelTimer = 0;
}

export function scheduleLogin(kind, pass) {
  cancelLoginTimer();
  const command = kind === 'signin' ? '/login' : '/status';
  panelTimer = setTimeout(async () => {
    panelTimer = 0;
    if (pass !== S.searchSequence || searchInput().value.trim().toLowerCase() !== command) return;
    if (kind === 'status' || auth.authenticated) {
      showLoginPanel(kind, kind === 'signin' ? 'login' : 'status');
      await refreshAuth(true);
      return;
    }
    showLoginPanel(kind, 'login');
  }, LOGIN_PROMPT_DELAY);
}

// kind: 'signin' or 'status'; from: the command that asked ('login' or 'status').
export function showLoginPanel(kind, from) {
  cancelLoginTimer();
  enterMode('login', kind, from);
}

function enter(kind, from) {
  view = kind;
  source = from;
  actionMessage = '';
  hideOverlays();
  clearListRows();
  byId('result-list').replaceChildren();
  byId('results').classList.add('login');
  byId('position-label').textContent = '';
  byId('login-panel').hidden = false;
  drawPanel();
  openArea();
}

// Also cancels a panel still waiting for its delay.
export function dismissLogin() {
  cancelLoginTimer();
  leaveMode('login');
}

function leave() {
  clearTimeout(closeAfterSignInTimer);
  inFlight = false;
  source = '';
  view = 'signin';
  actionMessage = '';
  byId('login-panel').hidden = true;
  byId('results').classList.remove('login');
}

function statusLine() {
  if (actionMessage) return actionMessage;
  if (auth.message) {
    if (auth.authenticated && !auth.pending && auth.lastChecked) {
      return `${auth.message} Last checked ${relativeFromSeconds(auth.lastChecked)}.`;
    }
    return auth.message;
  }
  if (auth.pending) return 'Checking your session...';
  if (auth.authenticated) {
    return auth.lastChecked ? `Account connected. Checked ${relativeFromSeconds(auth.lastChecked)}.` : 'Account connected.';
  }
  return view === 'status' ? 'You are signed out.' : 'Ready when you are.';
}

function drawPanel() {
  if (!isActive('login')) return;
  byId('count-label').textContent = view === 'status' ? 'Account status'
    : (auth.authenticated ? 'Account' : 'Quorvane account');
  byId('login-heading').textContent = view === 'status' ? 'Account Status' : 'Quorvane Account';
  const desc = byId('login-description');
  desc.replaceChildren();
  if (auth.authenticated) {
    const { username, email } = auth;
    if (username && email && username.toLowerCase() !== email.toLowerCase()) {
      desc.append('Signed in as ', el('strong', 'login-name', username), ' ', el('span', 'login-email', email));
    } else if (username || email) {
      desc.append('Signed in as ', el('strong', 'login-name', username || email));
    } else {
      desc.textContent = 'Signed in successfully';
    }
  } else {
    desc.textContent = 'Sign in with your Tallowmere account to use the assistant and keep your launcher connected.';
  }
  byId('login-status').textContent = statusLine();
  const primary = byId('login-primary');
  if (auth.pending) {
    primary.textContent = 'Working...';
    primary.disabled = true;
  } else if (!auth.authenticated && inFlight) {
    primary.textContent = 'Opening...';
    primary.disabled = true;
  } else {
    primary.textContent = auth.authenticated ? 'Sign out' : 'Sign in with browser';
    primary.disabled = false;
  }
  byId('login-secondary').textContent = view === 'status' || auth.authenticated ? 'Close' : 'Not now';
}

function setActionMessage(text) {
  actionMessage = text;
  drawPanel();
}

export function confirmLogin() {
  if (auth.authenticated) signOut();
  else signIn();
}

async function signIn() {
  const begin = api('BeginLogin');
  if (!begin) {
    setActionMessage('Sign-in is unavailable in this build.');
    return;
  }
  if (inFlight) return;
  inFlight = true;
  setActionMessage('Opening your browser...');
  let answer;
  try {
    answer = await begin();
  } catch (_) {
    inFlight = false;
    setActionMessage('Unable to open the browser. Please try again.');
    return;
  }
  answer = answer && typeof answer === 'object' ? answer : {};
  if (answer.status === 'already-authenticated') {
    await refreshAuth(false);
    inFlight = false;
    setActionMessage(answer.message || 'You are already signed in.');
  } else if (answer.message) {
    setActionMessage(String(answer.message));
  }
}

async function signOut() {
  const logout = api('Logout');
  if (!logout) return;
  setActionMessage('Signing out...');
  try {
    await logout();
  } catch (_) {
    setActionMessage('Unable to sign out. Please try again.');
  }
}

function cancelPanel() {
  dismissLogin();
  const routed = S.currentQuery.trim().toLowerCase();
  if (routed === '/login' || routed === '/status') {
    clearFieldForClose();
    closeArea();
    refreshTip(true);
  }
}

export function installLoginPanel() {
  registerMode('login', { enter, leave });
  byId('login-primary').addEventListener('click', () => confirmLogin());
  byId('login-secondary').addEventListener('click', () => cancelPanel());
}
