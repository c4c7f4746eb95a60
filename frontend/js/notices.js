// Messages from the application for the tip line, such as a store that could not be
// saved. They go ahead of the tips, one at a time, each staying for its time once it
// has been shown; a message already waiting is not queued twice. No DOM here.

export function createNoticeQueue(durationMs) {
  const queue = [];
  let shownUntil = 0;
  return {
    add(text) {
      const message = String(text || '').trim();
      if (message && !queue.includes(message)) queue.push(message);
    },
    // The message to show at `now` ('' when none). The first time a message is
    // answered its time starts; once it is over the next one follows.
    current(now) {
      while (queue.length > 0) {
        if (shownUntil === 0) shownUntil = now + durationMs;
        if (now < shownUntil) return queue[0];
        queue.shift();
        shownUntil = 0;
      }
      return '';
    },
  };
}

// The tip-line text of a "save-failed" event ({store, error}).
export function saveFailureText(payload) {
  const store = String((payload && payload.store) || '').trim();
  if (!store) return '';
  const error = String((payload && payload.error) || '').trim();
  return error ? `Could not save the ${store}: ${error}` : `Could not save the ${store}.`;
}
