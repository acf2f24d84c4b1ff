import { createRoot } from 'react-dom/client';
import { BrowserRouter } from 'react-router';
import { LauncherApp } from './LauncherApp';
import './styles/fonts.css';
import './styles/tokens.css';
import './styles/base.css';
import './styles/frame.css';
import './styles/components.css';
import './styles/pages.css';

const SPLASH_REMOVE_MS = 600;

function fadeSplash(): void {
  const boot = document.getElementById('boot');
  if (!boot) return;
  boot.classList.add('done');
  const remove = () => boot.remove();
  boot.addEventListener('transitionend', remove, { once: true });
  window.setTimeout(remove, SPLASH_REMOVE_MS);
}

createRoot(document.getElementById('root')!).render(
  <BrowserRouter>
    <LauncherApp />
  </BrowserRouter>,
);
requestAnimationFrame(fadeSplash);
