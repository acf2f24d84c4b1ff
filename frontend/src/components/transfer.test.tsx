import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, render, screen } from '@testing-library/react';
import { formatBytes, formatEta, formatTransfer, ProgressBar } from './transfer';
import { makeInstall } from '../test/snapshots';

afterEach(cleanup);

describe('formatBytes', () => {
  it.each([
    [0, '0 Б'],
    [undefined, '0 Б'],
    [null, '0 Б'],
    [Number.NaN, '0 Б'],
    [1, '1 Б'],
    [1023, '1023 Б'],
    [1024, '1 КБ'],
    [1536, '2 КБ'],
    [1048575, '1024 КБ'],
    [1048576, '1.0 МБ'],
    [1572864, '1.5 МБ'],
    [1073741824, '1.0 ГБ'],
    [1099511627776, '1024.0 ГБ'],
  ])('%s → %s', (bytes, expected) => {
    expect(formatBytes(bytes)).toBe(expected);
  });
});

describe('formatEta', () => {
  it.each([
    [0, '1 с'],
    [0.2, '1 с'],
    [59.2, '60 с'],
    [60, '1 мин'],
    [61, '2 мин'],
    [3599, '60 мин'],
    [3600, '1 ч'],
    [3601, '2 ч'],
  ])('%s s → %s', (seconds, expected) => {
    expect(formatEta(seconds)).toBe(expected);
  });
});

describe('formatTransfer', () => {
  it.each([
    {
      name: 'all three parts',
      install: makeInstall({ completedBytes: 1048576, totalBytes: 10485760, speedBytesPerSecond: 2048, etaSeconds: 90 }),
      expected: '1.0 МБ / 10.0 МБ · 2 КБ/с · осталось 2 мин',
    },
    {
      name: 'speed without remaining time (null)',
      install: makeInstall({ totalBytes: 0, speedBytesPerSecond: 512, etaSeconds: null }),
      expected: '512 Б/с',
    },
    {
      name: 'remaining time ignored without speed',
      install: makeInstall({ completedBytes: 0, totalBytes: 2048, speedBytesPerSecond: 0, etaSeconds: 30 }),
      expected: '0 Б / 2 КБ',
    },
    {
      name: 'remaining time of zero still shown',
      install: makeInstall({ speedBytesPerSecond: 100, etaSeconds: 0 }),
      expected: '100 Б/с · осталось 1 с',
    },
    {
      name: 'nothing known',
      install: makeInstall({ totalBytes: 0, speedBytesPerSecond: 0, etaSeconds: undefined }),
      expected: 'Загрузка и проверка файлов продолжается',
    },
  ])('$name', ({ install, expected }) => {
    expect(formatTransfer(install)).toBe(expected);
  });
});

describe('ProgressBar', () => {
  it.each([
    [130, '100%', '100', '100%'],
    [-5, '0%', '0', '0%'],
    [42.6, '43%', '42.6', '42.6%'],
  ])('value %s shows %s', (value, text, now, width) => {
    const { container } = render(<ProgressBar value={value} label="Загрузка" />);
    expect(screen.getByText(text)).toBeTruthy();
    const track = screen.getByRole('progressbar');
    expect(track.getAttribute('aria-valuenow')).toBe(now);
    expect((container.querySelector('.progress-bar') as HTMLElement).style.width).toBe(width);
  });

  it('indeterminate: "В РАБОТЕ", no value, no width', () => {
    const { container } = render(<ProgressBar value={50} label="Подготовка" indeterminate />);
    expect(container.querySelector('.progress-wrap')!.className).toBe('progress-wrap indeterminate');
    expect(screen.getByText('В РАБОТЕ')).toBeTruthy();
    expect(screen.getByRole('progressbar').hasAttribute('aria-valuenow')).toBe(false);
    expect((container.querySelector('.progress-bar') as HTMLElement).style.width).toBe('');
  });

  it('without a label renders only the track', () => {
    const { container } = render(<ProgressBar value={10} />);
    expect(container.querySelector('.progress-head')).toBeNull();
    expect(screen.getByRole('progressbar').getAttribute('aria-valuenow')).toBe('10');
  });
});
