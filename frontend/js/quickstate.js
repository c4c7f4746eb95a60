// The page's quick-action catalogue (by platform), the availability answer, and the
// installed applications the application lists, kept as it reports changes.
import { api, errorText, searchInput } from './state.js';
import {
  catalogFor, defaultAvailability, availabilitySpecs, applyAvailability, applicationEntries,
} from './quick.js';

let catalog = catalogFor('linux');
let availability = defaultAvailability(catalog);
let requested = false;
let applications = [];
let combined = catalog;
// Entry file path -> the application, for the file rows of those files.
let applicationsByPath = new Map();

export function quickCatalog() {
  return combined;
}

export function quickAvailability() {
  return availability;
}

export function setQuickPlatform(platform) {
  catalog = catalogFor(platform);
  availability = defaultAvailability(catalog);
  combined = [...catalog, ...applications];
}

function setApplications(list) {
  applications = applicationEntries(list);
  combined = [...catalog, ...applications];
  applicationsByPath = new Map();
  for (const entry of applications) {
    const app = entry.application;
    if (!app.action && app.path) applicationsByPath.set(app.path, app);
  }
}

// The installed application whose desktop entry is the file at `path`
// ({ id, action, path, appName }), or null.
export function applicationAt(path) {
  return applicationsByPath.get(path) || null;
}

// A launch recorded under `key` counts for the entry from now on.
export function noteLaunch(key, record) {
  if (!record || typeof record.launchCount !== 'number') return;
  for (const entry of applications) {
    if (entry.target === key) entry.launchCount = record.launchCount;
  }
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
  rerouteForNewEntries(route);
}

function rerouteForNewEntries(route) {
  const text = searchInput().value;
  if (text.trim().length >= 2) route(text);
}

// Reads the list at start and again after every change the application reports;
// a change arriving while a reading runs is read once more after it.
let reading = null;
let readAgain = false;

export async function refreshApplications(route) {
  const get = api('GetApplications');
  if (!get) return;
  if (reading) {
    readAgain = true;
    return;
  }
  reading = (async () => {
    do {
      readAgain = false;
      try {
        setApplications(await get());
      } catch (err) {
        console.error('Installed applications error:', errorText(err));
      }
    } while (readAgain);
  })();
  await reading;
  reading = null;
  rerouteForNewEntries(route);
}
