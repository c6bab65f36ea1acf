// The notice in the top bar moves across at an even speed whatever its length, and stops when the
// teacher presses its pause button: then it stands still and wraps, so it can be read whole.
// Under reduced motion it never moves. A screen reader reads the text once, as it stands.
//
// Every frame of movement is a repaint, and a classroom laptop without GPU acceleration paints in
// software: moved by a CSS animation at the display's rate, the notice alone kept a fifth of a core
// busy all day, and even a stepped CSS animation keeps the engine's animation clock running at that
// rate. So the page moves it itself, a few pixels a few times a second, and not at all while nobody
// can see it (the page hidden, or a card filling the screen): then no timer runs.
export const PIXELS_PER_STEP = 5;
export const STEPS_PER_SECOND = 8;

export function initTicker() {
  const holder = document.getElementById('notice-holder');
  const ticker = document.getElementById('broadcast-ticker');
  const pause = document.getElementById('ticker-pause');
  const reducedMotion = matchMedia('(prefers-reduced-motion: reduce)');

  // The run is the box's width (the text starts beyond its right edge) plus the text's.
  let run = 0;
  let offset = 0;
  let timer = null;
  const measure = () => { run = ticker.offsetWidth; };

  const step = () => {
    offset = run > 0 ? (offset + PIXELS_PER_STEP) % run : 0;
    ticker.style.transform = `translateX(${-offset}px)`;
  };

  const still = () => holder.classList.contains('paused') || reducedMotion.matches;
  const unseen = () => document.hidden || document.fullscreenElement != null;

  // Paused or under reduced motion it stands at its start; unseen it waits where it is.
  const update = () => {
    const moving = !still() && !unseen();
    if (moving && timer === null) {
      measure();
      timer = setInterval(step, 1000 / STEPS_PER_SECOND);
    }
    if (!moving && timer !== null) {
      clearInterval(timer);
      timer = null;
    }
    if (still()) {
      offset = 0;
      ticker.style.transform = '';
    }
  };

  new MutationObserver(() => {
    offset = 0;
    measure();
  }).observe(ticker, { childList: true, characterData: true, subtree: true });
  new ResizeObserver(measure).observe(holder);
  document.addEventListener('visibilitychange', update);
  document.addEventListener('fullscreenchange', update);
  reducedMotion.addEventListener('change', update);

  pause.addEventListener('click', () => {
    const paused = !holder.classList.contains('paused');
    holder.classList.toggle('paused', paused);
    pause.setAttribute('aria-pressed', String(paused));
    pause.textContent = paused ? '▶' : '⏸';
    update();
  });
  measure();
  update();
}
