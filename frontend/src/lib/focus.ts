/**
 * Whether the keyboard's place is lost: the element that held the focus has left the page (a
 * form replaced by what it brought), so the focus fell back to the document. What replaced it
 * then takes the focus on purpose; a focus the player has put elsewhere is never moved.
 */
export function focusLost(): boolean {
  const active = document.activeElement;
  return active === null || active === document.body || active === document.documentElement;
}

/**
 * Gives `element` the keyboard's place on purpose and marks it while it keeps it, so its ring shows
 * (an engine may not count a focus given by the page as the keyboard's).
 */
export function placeFocus(element: HTMLElement | null | undefined): void {
  if (!element) return;
  element.dataset.placedFocus = '';
  element.addEventListener('blur', () => delete element.dataset.placedFocus, { once: true });
  element.focus();
}
