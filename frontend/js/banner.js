// The update banner, shown once at start when a newer version exists.
import { S, byId, api, errorText } from './state.js';
import { el, openExternal } from './dom.js';
import { refreshClosedSize, setClosedHeightSource } from './area.js';

const MAX_NOTES = 4;
let dismissed = false;
let status = null;
let notesShown = 0;

// Height of the closed window while the banner is visible, else 0.
function bannerHeight() {
  if (!status || byId('update-banner').hidden) return 0;
  return 140 + 18 * notesShown;
}

export async function checkForUpdate() {
  const get = api('GetUpdateStatus');
  if (dismissed || !get) return;
  let answer;
  try {
    answer = await get();
  } catch (err) {
    console.error('Update check failed:', errorText(err));
    return;
  }
  if (!answer || typeof answer !== 'object') return;
  if (answer.error) console.error('Update check error:', answer.error);
  if (answer.hasUpdate && answer.downloadUrl) showBanner(answer);
  else hideBanner();
}

function showBanner(answer) {
  if (dismissed) return;
  status = answer;
  byId('update-version').textContent = answer.latestVersion ? `v${answer.latestVersion}` : '';
  const link = byId('update-download');
  link.classList.toggle('disabled', !answer.downloadUrl);
  if (/^https?:\/\//i.test(String(answer.downloadUrl))) link.href = String(answer.downloadUrl);
  else link.removeAttribute('href');
  const notes = (Array.isArray(answer.releaseNotes) ? answer.releaseNotes : []).slice(0, MAX_NOTES);
  notesShown = notes.length;
  const list = byId('update-notes');
  list.replaceChildren(...notes.map((n) => el('li', '', String(n))));
  list.hidden = notes.length === 0;
  byId('update-banner').hidden = false;
  if (!S.isResultsVisible) refreshClosedSize();
}

function hideBanner() {
  status = null;
  notesShown = 0;
  byId('update-banner').hidden = true;
}

export function installBanner() {
  setClosedHeightSource(bannerHeight);
  byId('update-download').addEventListener('click', (event) => {
    event.preventDefault();
    if (status && status.downloadUrl) {
      openExternal(status.downloadUrl).catch((err) => console.error('Failed to open download:', errorText(err)));
    }
  });
  byId('update-dismiss').addEventListener('click', () => {
    dismissed = true;
    hideBanner();
    refreshClosedSize();
  });
}
