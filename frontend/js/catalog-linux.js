// Quick actions of the Linux launcher that no desktop entry offers: the maker's
// site, and system tools reached through a command rather than a menu entry (the
// distribution's chosen terminal, the power panel of the settings). Every installed
// application the desktop lists joins these on its own (see quickstate.js).
import { MAKER_SITE_URL } from './site.js';

function q(id, priority, title, target, args, meta, icon, iconUrl, keywords, description, detect) {
  const entry = { id, priority, title, description, keywords, target, args, meta };
  if (icon) entry.icon = icon;
  if (iconUrl) entry.iconUrl = iconUrl;
  // The program name itself is what the application looks up first.
  if (detect) entry.detect = { ...detect, targets: [target, ...(detect.targets || [])] };
  return entry;
}
// Program names looked up on PATH beside the entry's own target.
const on = (...targets) => ({ paths: [], targets });

export const LINUX_QUICK_ACTIONS = [
  q('tallowmere', 0, 'Tallowmere', MAKER_SITE_URL, [], 'Quick action - Tallowmere', 'tallowmere', 'img/quick/tallowmere.svg',
    ['tallowmere'], 'Jump to Tallowmere in your default browser.'),
  // Debian's alternatives name the user's terminal; the command has no entry of its own.
  q('terminal', 1, 'Terminal', 'x-terminal-emulator', [], 'Quick action - System utility', 'quick-terminal', '',
    ['terminal', 'console', 'shell', 'cmd', 'command prompt', 'tty'], 'Open the default terminal emulator.', on()),
  // The settings' panels have entries the desktop keeps out of its menus.
  q('power', 12, 'Power Settings', 'gnome-control-center', ['power'], 'Quick action - Settings', 'quick-power', '',
    ['power options', 'power', 'battery', 'energy saver', 'power plan'], 'Configure power saving and suspend.', on()),
];
