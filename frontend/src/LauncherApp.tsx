import { lazy, Suspense, useEffect, useState } from 'react';
import { Navigate, Route, Routes, useLocation } from 'react-router';
import { AnimatePresence, motion } from 'motion/react';
import { AppShell } from './components/AppShell';
import { ErrorNotice } from './components/ErrorNotice';
import { PageBoundary } from './components/PageBoundary';
import { useLauncherStore } from './store/launcherStore';
import { useGameEndNotice } from './store/gameEnd';
import { useSnapshotPolling } from './store/snapshotPolling';
import { useMotionPause } from './store/motionPause';

const HomePage = lazy(() => import('./pages/HomePage').then((m) => ({ default: m.HomePage })));
const InstallPage = lazy(() => import('./pages/InstallPage').then((m) => ({ default: m.InstallPage })));
const ModsPage = lazy(() => import('./pages/ModsPage').then((m) => ({ default: m.ModsPage })));
const AccountPage = lazy(() => import('./pages/AccountPage').then((m) => ({ default: m.AccountPage })));
const LogsPage = lazy(() => import('./pages/LogsPage').then((m) => ({ default: m.LogsPage })));
const SettingsPage = lazy(() => import('./pages/SettingsPage').then((m) => ({ default: m.SettingsPage })));

function prefersReducedMotion(): boolean {
  return typeof window.matchMedia === 'function' && window.matchMedia('(prefers-reduced-motion: reduce)').matches;
}

function BootScreen() {
  return (
    <main className="boot-screen" aria-live="polite">
      <div className="voxel-mark" aria-hidden="true">
        <i />
        <i />
        <i />
      </div>
      <p>KYV TALMA</p>
      <span>Инициализация защищённого профиля</span>
    </main>
  );
}

function PageContainer() {
  const location = useLocation();
  // Read once: switching the system setting later takes effect on the next start.
  const [reduced] = useState(prefersReducedMotion);
  return (
    <AnimatePresence mode="wait" initial={false}>
      <motion.div
        key={location.pathname}
        className="page-motion"
        initial={reduced ? false : { opacity: 0, y: 8 }}
        animate={{ opacity: 1, y: 0 }}
        exit={reduced ? undefined : { opacity: 0, y: -5 }}
        transition={reduced ? { duration: 0 } : { duration: 0.18, ease: 'easeOut' }}
      >
        <PageBoundary>
          <Suspense fallback={<div className="route-loading">ЗАГРУЗКА МОДУЛЯ</div>}>
            <Routes location={location}>
              <Route path="/" element={<HomePage />} />
              <Route path="/install" element={<InstallPage />} />
              <Route path="/mods" element={<ModsPage />} />
              <Route path="/account" element={<AccountPage />} />
              <Route path="/logs" element={<LogsPage />} />
              <Route path="/settings" element={<SettingsPage />} />
              <Route path="*" element={<Navigate to="/" replace />} />
            </Routes>
          </Suspense>
        </PageBoundary>
      </motion.div>
    </AnimatePresence>
  );
}

export function LauncherApp() {
  const loading = useLauncherStore((state) => state.loading);
  const error = useLauncherStore((state) => state.error);

  useEffect(() => {
    void useLauncherStore.getState().bootstrap();
  }, []);
  useSnapshotPolling();
  useGameEndNotice();
  useMotionPause();

  if (loading) return <BootScreen />;
  return (
    <AppShell notice={error ? <ErrorNotice error={error} /> : null}>
      <PageContainer />
    </AppShell>
  );
}
