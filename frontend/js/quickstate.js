// The page's quick-action catalogue (by platform) and the availability answer.
import { api, errorText, searchInput } from './state.js';
import { catalogFor, defaultAvailability, availabilitySpecs, applyAvailability } from './quick.js';

let catalog = catalogFor('linux');
let availability = defaultAvailability(catalog);
let requested = false;

export function quickCatalog() {
  return catalog;
}

export function quickAvailability() {
  return availability;
}

export function setQuickPlatform(platform) {
  catalog = catalogFor(platform);
  availability = defaultAvailability(catalog);
}

// Asked once per page life; newly found entries show by routing the text again.
export async function requestQuickAvailability(route) {
  if (requested) return;
  requested = true;
  const check = api('CheckQuickActionAvailability');
  if (!check) return;
  try {
    applyAvailability(availability, await check(availabilitySpecs(catalog)));
  } catch (err) {
    console.error('Quick action availability error:', errorText(err));
    return;
  }
  const text = searchInput().value;
  if (text.trim().length >= 2) route(text);
}
