// The page's quiet notice: one line at the map's foot that fades after a
// while. Each text is shown once in the page's life, so that a failure that
// comes again says so only the first time.

export const kNoticeMilliseconds = 6000;

// The notice shown in `element` (its text, `hidden` and the class "fading"),
// faded `delay` ms later through `later(callback, delay)`. Gives
// {show(text)}: true when the text is shown, false when it was shown before.
export function createNotices(element, later, delay = kNoticeMilliseconds) {
  const shown = new Set();
  let latest = 0;  // number of the newest text: only its own timer fades it
  return {
    show(text) {
      if (shown.has(text)) return false;
      shown.add(text);
      latest += 1;
      const number = latest;
      element.textContent = text;
      element.hidden = false;
      element.classList.remove('fading');
      later(() => {
        if (number === latest) element.classList.add('fading');
      }, delay);
      return true;
    },
  };
}
