import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { ErrorNotice } from './ErrorNotice';
import { PageBoundary } from './PageBoundary';
import { useLauncherStore } from '../store/launcherStore';

const hostile = '<img src=x onerror="window.__pwned=1">';

beforeEach(() => useLauncherStore.setState({ error: undefined }));
afterEach(cleanup);

describe('ErrorNotice', () => {
  it('renders core texts as text, never as markup', () => {
    const { container } = render(
      <ErrorNotice
        error={{ code: 'X', message: hostile, recommendation: `<b>${hostile}</b>`, detail: hostile, retryable: false }}
      />,
    );
    fireEvent.click(screen.getByRole('button', { name: 'Подробности' }));
    expect(container.querySelector('img')).toBeNull();
    expect(container.querySelector('b')).toBeNull();
    expect(screen.getByText(hostile, { selector: 'strong' })).toBeTruthy();
    expect(screen.getByText(hostile, { selector: 'code' })).toBeTruthy();
    expect(screen.getByText(`<b>${hostile}</b>`)).toBeTruthy();
  });

  it('details start closed and the toggle turns its chevron', () => {
    const { container } = render(
      <ErrorNotice error={{ code: 'IO_ERROR', message: 'Сбой', detail: '/games/mods: EACCES', retryable: true }} />,
    );
    expect(screen.getByRole('alert').className).toBe('error-notice');
    expect(container.querySelector('code')).toBeNull();
    const toggle = screen.getByRole('button', { name: 'Подробности' });
    fireEvent.click(toggle);
    expect(container.querySelector('code')!.textContent).toBe('/games/mods: EACCES');
    expect(toggle.querySelector('svg')!.getAttribute('class')).toContain('rotate');
    fireEvent.click(toggle);
    expect(container.querySelector('code')).toBeNull();
    expect(toggle.querySelector('svg')!.getAttribute('class')).not.toContain('rotate');
  });

  it('has no details button without a detail, and no recommendation line without one', () => {
    const { container } = render(<ErrorNotice error={{ code: 'X', message: 'Сбой', retryable: false }} />);
    expect(screen.queryByRole('button', { name: 'Подробности' })).toBeNull();
    expect(container.querySelector('p')).toBeNull();
  });

  it('the close button clears the store error', () => {
    const error = { code: 'X', message: 'Сбой', retryable: false };
    useLauncherStore.setState({ error });
    render(<ErrorNotice error={error} />);
    fireEvent.click(screen.getByRole('button', { name: 'Закрыть' }));
    expect(useLauncherStore.getState().error).toBeUndefined();
  });
});

describe('PageBoundary', () => {
  function Broken(): never {
    throw new Error('snapshot.mods is undefined');
  }

  it('shows a page that throws while rendering as an error notice and keeps its neighbours', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    render(
      <div>
        <nav>Навигация</nav>
        <PageBoundary>
          <Broken />
        </PageBoundary>
      </div>,
    );
    expect(screen.getByText('Навигация')).toBeTruthy();
    const notice = screen.getByRole('alert');
    expect(notice.textContent).toContain('Не удалось показать страницу');
    fireEvent.click(screen.getByRole('button', { name: 'Подробности' }));
    expect(notice.querySelector('code')!.textContent).toBe('snapshot.mods is undefined');
  });

  it('renders its page normally when nothing throws', () => {
    render(
      <PageBoundary>
        <p>Страница</p>
      </PageBoundary>,
    );
    expect(screen.getByText('Страница')).toBeTruthy();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('closing the notice tries the page again', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    let fail = true;
    function Flaky() {
      if (fail) throw new Error('once');
      return <p>Восстановлено</p>;
    }
    render(
      <PageBoundary>
        <Flaky />
      </PageBoundary>,
    );
    fail = false;
    act(() => fireEvent.click(screen.getByRole('button', { name: 'Закрыть' })));
    expect(screen.getByText('Восстановлено')).toBeTruthy();
  });
});
