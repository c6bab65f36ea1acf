// The notice in the top bar moves across at an even speed whatever its length, and stops when the
// teacher presses its pause button: then it stands still and wraps, so it can be read whole.
// Under reduced motion it never moves (a11y.css). A screen reader reads the text once, as it stands.
const PIXELS_PER_SECOND = 50;

export function initTicker() {
  const holder = document.getElementById('notice-holder');
  const ticker = document.getElementById('broadcast-ticker');
  const pause = document.getElementById('ticker-pause');

  // The run is the box's width plus the text's, so the duration follows both.
  const pace = () => {
    const seconds = Math.max(4, ticker.getBoundingClientRect().width / PIXELS_PER_SECOND);
    ticker.style.setProperty('--ticker-seconds', `${seconds.toFixed(1)}s`);
  };
  new MutationObserver(pace).observe(ticker, { childList: true, characterData: true, subtree: true });
  new ResizeObserver(pace).observe(holder);

  pause.addEventListener('click', () => {
    const paused = !holder.classList.contains('paused');
    holder.classList.toggle('paused', paused);
    pause.setAttribute('aria-pressed', String(paused));
    pause.textContent = paused ? '▶' : '⏸';
  });
  pace();
}
