// Locale texts as the page receives them (the browser's language, the program's
// answer) turned into language tags that Intl accepts. On Linux these texts come from
// POSIX locale names: "C.UTF-8" on minimal installs and in containers, "POSIX",
// "en_US.UTF-8", "sr_RS.UTF-8@latin". Intl throws on every one of them as it stands.
// No DOM, so it runs under node as well.

export const FALLBACK_LOCALE = 'en-US';

// The locales that name no language: C and POSIX describe the plain ASCII behaviour
// of the C library.
const NO_LANGUAGE = new Set(['c', 'posix']);

// POSIX modifiers that choose a script; any other modifier ("euro") is dropped.
const MODIFIER_SCRIPTS = { latin: 'Latn', cyrillic: 'Cyrl', devanagari: 'Deva' };

function canonical(tag) {
  try {
    return Intl.getCanonicalLocales(tag)[0] || '';
  } catch (_) {
    return '';
  }
}

// A canonical language tag for the text ("sr_RS.UTF-8@latin" gives "sr-Latn-RS"), or
// '' when it names no language.
export function languageTag(text) {
  let t = String(text ?? '').trim();
  let modifier = '';
  const at = t.indexOf('@');
  if (at >= 0) {
    modifier = t.slice(at + 1).split(/[.;,]/)[0].toLowerCase();
    t = t.slice(0, at);
  }
  for (const stop of [';', ',', '.']) {
    const cut = t.indexOf(stop);
    if (cut >= 0) t = t.slice(0, cut);
  }
  const parts = t.replace(/_/g, '-').split('-').filter(Boolean);
  if (!parts.length || NO_LANGUAGE.has(parts[0].toLowerCase())) return '';
  const script = MODIFIER_SCRIPTS[modifier];
  if (script && !parts.slice(1).some((p) => /^[A-Za-z]{4}$/.test(p))) parts.splice(1, 0, script);
  const tag = canonical(parts.join('-'));
  if (tag && tag !== 'und') return tag;
  // A region or variant Intl refuses still leaves the language.
  const language = canonical(parts[0]);
  return language && language !== 'und' ? language : '';
}

// What every Intl call of the page is given: the text's tag, else the fallback.
export function intlLocale(text) {
  return languageTag(text) || FALLBACK_LOCALE;
}
