// The user's locale and the target language of the clipboard translate action.
import { api, errorText } from './state.js';
import { languageTag, intlLocale, FALLBACK_LOCALE } from './localetag.js';

let currentUserLocale = FALLBACK_LOCALE;
let translationLocale = FALLBACK_LOCALE;
let languageName = '';

// Every locale text the page receives goes through this before any Intl call.
export const normalizeLocale = languageTag;

// The locale the page formats numbers and dates in: the browser's language.
export function pageLocale() {
  return intlLocale(navigator.language);
}

function displayName(locale) {
  for (const source of [locale, normalizeLocale(navigator.language), FALLBACK_LOCALE]) {
    if (!source) continue;
    try {
      const name = new Intl.DisplayNames([source], { type: 'language' }).of(locale);
      if (name && name !== locale) return name;
    } catch (_) { /* try the next source */ }
  }
  return '';
}

export function setTranslationLocale(text) {
  translationLocale = normalizeLocale(text) || pageLocale();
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
  currentUserLocale = pageLocale();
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
