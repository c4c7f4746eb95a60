// The user's locale and the target language of the clipboard translate action.
import { api, errorText } from './state.js';

let currentUserLocale = 'en-US';
let translationLocale = 'en-US';
let languageName = '';

export function normalizeLocale(text) {
  let t = String(text || '').trim();
  if (!t) return '';
  for (const stop of [';', ',', '.']) {
    const at = t.indexOf(stop);
    if (at >= 0) t = t.slice(0, at);
  }
  t = t.replace(/_/g, '-');
  if (!t) return '';
  try {
    return Intl.getCanonicalLocales(t)[0] || t;
  } catch (_) {
    return t;
  }
}

function displayName(locale) {
  for (const source of [locale, normalizeLocale(navigator.language), 'en-US']) {
    if (!source) continue;
    try {
      const name = new Intl.DisplayNames([source], { type: 'language' }).of(locale);
      if (name && name !== locale) return name;
    } catch (_) { /* try the next source */ }
  }
  return '';
}

export function setTranslationLocale(text) {
  translationLocale = normalizeLocale(text) || normalizeLocale(navigator.language) || 'en-US';
  languageName = displayName(translationLocale) || translationLocale.toUpperCase();
  refreshTranslateLabels();
}

export function userLocale() {
  return currentUserLocale;
}

export function translateLabel() {
  return languageName ? `Translate → ${languageName}` : 'Translate';
}

export function targetLanguageName() {
  return languageName || translationLocale.toUpperCase() || 'target language';
}

export function refreshTranslateLabels() {
  const label = translateLabel();
  for (const entry of document.querySelectorAll('.translate-entry')) {
    entry.textContent = label;
    entry.title = label;
    entry.setAttribute('aria-label', label);
  }
}

export function initLocale() {
  currentUserLocale = normalizeLocale(navigator.language) || 'en-US';
  setTranslationLocale(navigator.language);
}

export async function fetchUserLocale() {
  const get = api('GetUserLocale');
  if (!get) return;
  try {
    const answer = normalizeLocale(await get());
    if (answer) {
      currentUserLocale = answer;
      setTranslationLocale(answer);
    }
  } catch (err) {
    console.error('Locale lookup failed:', errorText(err));
  }
}
