import { useEffect, useRef, useState, type FormEvent } from 'react';
import { Copy, ExternalLink, LoaderCircle, LogOut, RefreshCw, Shield, UserPlus } from 'lucide-react';
import { SERVER_WEB_HOST, XBOX_PROFILE_URL } from '../config';
import { problemText } from '../lib/accountProblem';
import { focusLost, placeFocus } from '../lib/focus';
import { launcherApi } from '../lib/api';
import { openCheckedUrl } from '../lib/links';
import type { AccountSummary, LauncherError, MicrosoftLoginStart } from '../lib/types';
import { useLauncherStore } from '../store/launcherStore';

type Mode = 'login' | 'register';

const TWO_FACTOR_CODES = new Set(['TWO_FACTOR_REQUIRED', 'INVALID_TWO_FACTOR']);
const XBOX_CODES = new Set(['XBOX_PROFILE_MISSING', 'XBOX_LOGIN_FAILED', 'XSTS_LOGIN_FAILED']);

const MIN_POLL_MS = 3_000;
const POLL_STEP_MS = 500;
const MAX_POLL_MS = 15_000;

export class MicrosoftFlowError extends Error {
  readonly code: string;
  readonly detail?: string | null;
  readonly recommendation?: string | null;
  readonly retryable: boolean;

  constructor(error: LauncherError) {
    super(error.message);
    this.name = 'MicrosoftFlowError';
    this.code = error.code;
    this.detail = error.detail;
    this.recommendation = error.recommendation;
    this.retryable = error.retryable;
  }
}

function isLauncherError(value: unknown): value is LauncherError {
  return (
    typeof value === 'object' &&
    value !== null &&
    typeof (value as LauncherError).code === 'string' &&
    typeof (value as LauncherError).message === 'string'
  );
}

export function normalizeMicrosoftError(error: unknown): LauncherError {
  if (isLauncherError(error)) return error;
  if (typeof error === 'string') {
    try {
      const parsed: unknown = JSON.parse(error);
      if (isLauncherError(parsed)) return parsed;
    } catch {
      // not JSON: falls through
    }
  }
  return {
    code: 'MICROSOFT_LOGIN_FAILED',
    message: error instanceof Error ? error.message : 'Не удалось начать вход через Microsoft',
    recommendation: 'Повторите вход. Если страница не открывается, используйте кнопку открытия вручную.',
    retryable: true,
  };
}

async function openVerificationPage(url: string): Promise<void> {
  try {
    await openCheckedUrl(url);
  } catch {
    useLauncherStore.getState().setError({
      code: 'MICROSOFT_BROWSER_OPEN_FAILED',
      message: 'Не удалось автоматически открыть страницу Microsoft',
      recommendation: 'Нажмите «Открыть страницу входа» и введите показанный код.',
      retryable: true,
    });
  }
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** The session's end for a player, or nothing when the core's time cannot be read. */
function sessionEnd(expiresAt: string): string | undefined {
  const end = new Date(expiresAt);
  return Number.isNaN(end.getTime()) ? undefined : end.toLocaleString('ru-RU');
}

/** Seconds from the core as a usable number: anything else counts as 0. */
const seconds = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : 0);

function SignedIn({
  account,
  problem,
  onSignOut,
}: {
  account: AccountSummary;
  problem?: LauncherError | null;
  onSignOut: () => void;
}) {
  const run = useLauncherStore((s) => s.run);
  const refresh = useLauncherStore((s) => s.refresh);
  const [checking, setChecking] = useState(false);
  // Said when a new attempt finds the storage as it was.
  const [stillLocked, setStillLocked] = useState<string>();
  const panel = useRef<HTMLElement>(null);
  // Shown in place of the form that signed in (or of the Microsoft button): the keyboard goes on
  // from the account it brought.
  useEffect(() => {
    if (focusLost()) placeFocus(panel.current);
  }, []);
  // A sign-in the core could not confirm (a locked keyring) has no session it could read: the
  // end kept with the account is not shown as if it were known.
  const end = account.expiresAt && !problem ? sessionEnd(account.expiresAt) : undefined;
  // Once the player has unlocked the keyring, a fresh snapshot reads the sign-in again.
  const checkAgain = async () => {
    if (checking) return;
    setChecking(true);
    setStillLocked(undefined);
    const before = useLauncherStore.getState().snapshot;
    try {
      await refresh();
    } finally {
      setChecking(false);
    }
    const { snapshot } = useLauncherStore.getState();
    const still = snapshot?.account ? snapshot.accountProblem : undefined;
    if (still) {
      // A read that failed says so in the error notice; one that answered says the storage is as it was.
      if (snapshot !== before) {
        setStillLocked(
          still.message.includes('заблокировано') ? 'Хранилище всё ещё заблокировано' : 'Хранилище всё ещё недоступно',
        );
      }
    } else if (snapshot?.account) {
      // The button has gone with the problem: the keyboard goes on from the account.
      placeFocus(panel.current);
    }
  };
  return (
    <div className="standard-page">
      <div className="page-title">
        <div>
          <span className="eyebrow">ВАШ ПРОФИЛЬ</span>
          <h1>Аккаунт</h1>
          <p>{account.authenticated ? 'Аккаунт подключён и готов к игре.' : 'Вход в аккаунт не подтверждён.'}</p>
        </div>
        <Shield size={32} />
      </div>
      <section className="account-current panel" ref={panel} tabIndex={-1} aria-label="Текущий аккаунт">
        <div className="avatar-large">{(Array.from(account.username)[0] ?? '').toUpperCase()}</div>
        <div className="account-session">
          <span className="eyebrow">{account.provider === 'kyv' ? 'KYV TALMA' : 'MINECRAFT'}</span>
          <h2>{account.username}</h2>
          {end !== undefined ? <small>{`Сессия до ${end}`}</small> : null}
          {problem ? (
            <>
              <small className="session-unknown">Сессию не удаётся прочитать из защищённого хранилища</small>
              <small className="session-expired">{problemText(problem)}</small>
              <small className="session-still" role="status">
                {stillLocked ?? ''}
              </small>
            </>
          ) : account.authenticated === false ? (
            <small className="session-expired">Сессия истекла — войдите заново</small>
          ) : null}
        </div>
        <div className="account-actions">
          {problem ? (
            <button type="button" className="secondary-button" aria-busy={checking} onClick={() => void checkAgain()}>
              <RefreshCw size={15} className={checking ? 'spin' : undefined} />
              Повторить попытку
            </button>
          ) : null}
          <button
            type="button"
            className="secondary-button"
            onClick={() => void run('logout', launcherApi.logout).finally(onSignOut)}
          >
            <LogOut size={15} />
            Выйти
          </button>
        </div>
      </section>
    </div>
  );
}

export function AccountPage() {
  const snapshot = useLauncherStore((s) => s.snapshot);
  const errorCode = useLauncherStore((s) => s.error?.code);
  const activeOperation = useLauncherStore((s) => s.activeOperation);
  const run = useLauncherStore((s) => s.run);

  const [mode, setMode] = useState<Mode>('login');
  const [username, setUsername] = useState('');
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [confirmation, setConfirmation] = useState('');
  const [otp, setOtp] = useState('');
  const [mismatch, setMismatch] = useState(false);
  const [pending, setPending] = useState<MicrosoftLoginStart>();
  const [waiting, setWaiting] = useState(false);
  const pageLeft = useRef(false);
  const form = useRef<HTMLFormElement>(null);
  // Set when a sign-out answers: a Microsoft sign-in still waiting must not bring an account back.
  const signedOut = useRef(false);

  useEffect(
    () => () => {
      pageLeft.current = true;
    },
    [],
  );

  // Set when Enter sends the form while another operation or the Microsoft sign-in runs: said, not
  // ignored in silence.
  const [heldBack, setHeldBack] = useState(false);
  const operating = activeOperation !== undefined;
  useEffect(() => {
    if (!operating && !waiting) setHeldBack(false);
  }, [operating, waiting]);

  const signedIn = Boolean(snapshot?.account);
  // Shown in place of the signed-in view after a sign-out: the keyboard goes on from the form.
  useEffect(() => {
    if (!signedIn && focusLost()) placeFocus(form.current?.querySelector<HTMLInputElement>('input[name="username"]'));
  }, [signedIn]);

  if (!snapshot) return null;
  if (snapshot.account) {
    return (
      <SignedIn
        account={snapshot.account}
        problem={snapshot.accountProblem}
        onSignOut={() => {
          signedOut.current = true;
        }}
      />
    );
  }

  const busy = activeOperation !== undefined;
  const clientId = snapshot.config.microsoftClientId;
  const showOtp = mode === 'login' && errorCode !== undefined && TWO_FACTOR_CODES.has(errorCode);

  const switchMode = (next: Mode) => {
    setMode(next);
    setPassword('');
    setConfirmation('');
    setOtp('');
    setMismatch(false);
  };

  // One sign-in at a time: the form waits while the Microsoft sign-in does.
  const formLocked = busy || waiting;

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (formLocked) {
      setHeldBack(true);
      return;
    }
    if (mode === 'register' && password !== confirmation) {
      setMismatch(true);
      return;
    }
    const ok =
      mode === 'login'
        ? await run('login', () => launcherApi.loginKyv(username, password, otp))
        : await run('register', () => launcherApi.registerKyv(username, password, confirmation, email));
    if (ok) {
      setPassword('');
      setConfirmation('');
      setOtp('');
      setMismatch(false);
    }
  };

  // The loop ends, silently, once the page is left, a sign-out has answered or the snapshot carries
  // an account (signed in elsewhere while the code was shown).
  const loopOver = () => pageLeft.current || signedOut.current || Boolean(useLauncherStore.getState().snapshot?.account);

  const startMicrosoftLogin = async () => {
    const store = useLauncherStore.getState();
    pageLeft.current = false;
    signedOut.current = false;
    setWaiting(true);
    store.setError(undefined);
    try {
      const start = await launcherApi.beginMicrosoftLogin();
      setPending(start);
      void openVerificationPage(start.verificationUri);
      const deadline = Date.now() + seconds(start.expiresIn) * 1000;
      let wait = Math.max(seconds(start.interval) * 1000, MIN_POLL_MS);
      while (!loopOver() && Date.now() < deadline) {
        await sleep(wait);
        if (loopOver()) {
          setPending(undefined);
          return;
        }
        try {
          await launcherApi.pollMicrosoftLogin();
        } catch (error) {
          const failure = normalizeMicrosoftError(error);
          if (failure.code !== 'AUTH_PENDING') throw new MicrosoftFlowError(failure);
          wait = Math.min(wait + POLL_STEP_MS, MAX_POLL_MS);
          continue;
        }
        setPending(undefined);
        await useLauncherStore.getState().refresh();
        return;
      }
      if (loopOver()) {
        setPending(undefined);
      } else {
        throw new MicrosoftFlowError({
          code: 'MICROSOFT_CODE_EXPIRED',
          message: 'Код Microsoft-входа истёк',
          recommendation: 'Начните вход заново.',
          retryable: true,
        });
      }
    } catch (error) {
      useLauncherStore.getState().setError(normalizeMicrosoftError(error));
      setPending(undefined);
    } finally {
      setWaiting(false);
    }
  };

  return (
    <div className="standard-page">
      <div className="page-title">
        <div>
          <span className="eyebrow">ПРОФИЛЬ ИГРОКА</span>
          <h1>Аккаунт</h1>
          <p>Войдите или создайте аккаунт для игры на сервере.</p>
        </div>
        <UserPlus size={32} />
      </div>
      <div className="account-grid">
        <section className="panel auth-card">
          <div className="segmented large" role="group" aria-label="Вход или регистрация">
            <button
              type="button"
              className={mode === 'login' ? 'active' : undefined}
              aria-pressed={mode === 'login'}
              onClick={() => switchMode('login')}
            >
              Вход
            </button>
            <button
              type="button"
              className={mode === 'register' ? 'active' : undefined}
              aria-pressed={mode === 'register'}
              onClick={() => switchMode('register')}
            >
              Регистрация
            </button>
          </div>
          <form ref={form} onSubmit={(event) => void submit(event)}>
            <label>
              <span>ИМЯ В MINECRAFT</span>
              <input
                name="username"
                required
                minLength={3}
                maxLength={16}
                pattern="[A-Za-z0-9_]+"
                autoComplete="username"
                placeholder="Player_Name"
                value={username}
                onChange={(event) => setUsername(event.target.value)}
              />
            </label>
            {mode === 'register' ? (
              <label>
                <span>ПОЧТА · НЕОБЯЗАТЕЛЬНО</span>
                <input
                  name="email"
                  type="email"
                  maxLength={254}
                  autoComplete="email"
                  placeholder="Можно добавить позже"
                  value={email}
                  onChange={(event) => setEmail(event.target.value)}
                />
              </label>
            ) : null}
            <label>
              <span>ПАРОЛЬ</span>
              <input
                name="password"
                type="password"
                required
                minLength={8}
                maxLength={32}
                autoComplete={mode === 'register' ? 'new-password' : 'current-password'}
                placeholder="От 8 до 32 символов"
                value={password}
                onChange={(event) => {
                  setPassword(event.target.value);
                  setMismatch(false);
                }}
              />
            </label>
            {showOtp ? (
              <label>
                <span>КОД 2FA ИЛИ РЕЗЕРВНЫЙ КОД</span>
                <input
                  name="otp"
                  required
                  maxLength={24}
                  inputMode="numeric"
                  autoComplete="one-time-code"
                  placeholder="000000"
                  value={otp}
                  onChange={(event) => setOtp(event.target.value)}
                />
                <small className="field-hint">Откройте приложение-аутентификатор</small>
              </label>
            ) : null}
            {mode === 'register' ? (
              <label>
                <span>ПОВТОРИТЕ ПАРОЛЬ</span>
                <input
                  name="confirmation"
                  type="password"
                  required
                  minLength={8}
                  maxLength={32}
                  autoComplete="new-password"
                  placeholder="Введите пароль ещё раз"
                  aria-invalid={mismatch}
                  value={confirmation}
                  onChange={(event) => {
                    setConfirmation(event.target.value);
                    setMismatch(false);
                  }}
                />
                {mismatch ? (
                  <small className="field-error" role="alert">
                    Пароли не совпадают
                  </small>
                ) : null}
              </label>
            ) : null}
            {/* Locked while an operation or the Microsoft sign-in runs, not disabled: a refused
                sign-in leaves the keyboard on the button. */}
            <button type="submit" className="primary-button wide" aria-disabled={formLocked || undefined}>
              {mode === 'login' ? 'ВОЙТИ' : 'СОЗДАТЬ АККАУНТ'}
            </button>
            <small className="form-note live-line" role="status">
              {heldBack ? 'Дождитесь окончания текущей операции, затем повторите.' : null}
            </small>
          </form>
          <button
            type="button"
            className="link-button"
            onClick={() => void openCheckedUrl(snapshot.config.registrationUrl).catch(() => {})}
          >
            {`Открыть регистрацию на ${SERVER_WEB_HOST} `}
            <ExternalLink size={12} />
          </button>
        </section>
        <section className="panel microsoft-card">
          <span className="eyebrow">ЛИЦЕНЗИОННЫЙ ПРОФИЛЬ</span>
          <h2>Microsoft</h2>
          <p>Подключите лицензионный аккаунт Minecraft. Вход откроется на официальной странице Microsoft.</p>
          {pending ? (
            <div className="device-code" aria-live="polite">
              <span className="eyebrow">КОД ПОДТВЕРЖДЕНИЯ</span>
              <strong>{pending.userCode}</strong>
              <div className="device-code-actions">
                <button
                  type="button"
                  className="secondary-button"
                  onClick={() => void openVerificationPage(pending.verificationUri)}
                >
                  <ExternalLink size={12} />
                  Открыть страницу входа
                </button>
                <button
                  type="button"
                  className="secondary-button"
                  onClick={() => void navigator.clipboard?.writeText(pending.userCode).catch(() => {})}
                >
                  <Copy size={12} />
                  Скопировать код
                </button>
              </div>
              <small>
                <LoaderCircle size={12} className="spin" />
                {' Ожидаю подтверждение в браузере…'}
              </small>
            </div>
          ) : null}
          <button
            type="button"
            className="secondary-button wide"
            disabled={!clientId}
            aria-disabled={busy || waiting || undefined}
            onClick={() => {
              if (!busy && !waiting) void startMicrosoftLogin();
            }}
          >
            {waiting ? (
              <>
                <LoaderCircle size={15} className="spin" />
                ОЖИДАЮ MICROSOFT
              </>
            ) : clientId ? (
              'ВОЙТИ ЧЕРЕЗ MICROSOFT'
            ) : (
              'ЛИЦЕНЗИОННЫЙ ВХОД НЕ НАСТРОЕН'
            )}
          </button>
          {errorCode !== undefined && XBOX_CODES.has(errorCode) ? (
            <button
              type="button"
              className="link-button"
              onClick={() => void openCheckedUrl(XBOX_PROFILE_URL).catch(() => {})}
            >
              {'Открыть профиль Xbox '}
              <ExternalLink size={12} />
            </button>
          ) : null}
          {!clientId ? <small className="microsoft-note">Лицензионный вход временно недоступен.</small> : null}
        </section>
      </div>
    </div>
  );
}
