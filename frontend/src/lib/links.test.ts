import { afterEach, describe, expect, it } from 'vitest';
import { isOpenableUrl, openCheckedUrl } from './links';
import { installFakeShell, removeFakeShell } from '../test/fakeShell';

afterEach(removeFakeShell);

describe('isOpenableUrl', () => {
  it.each([
    ['https://kyv-talma.example/register/', true],
    ['https://www.microsoft.com/link', true],
    ['https://WWW.MICROSOFT.COM/link?otc=ABCD', true],
    ['https://www.xbox.com/live', true],
    ['http://www.microsoft.com/link', false],
    ['https://microsoft.com/devicelogin', false],
    ['https://www.microsoft.com.evil.example/', false],
    ['https://evil.example/?https://www.microsoft.com/', false],
    ['https://user@www.xbox.com/live', false],
    ['https://:pw@www.xbox.com/live', false],
    ['https://www.xbox.com:444/live', false],
    ['https://evil.example\\@www.xbox.com/', false],
    [' https://www.xbox.com/live', false],
    ['https://www.xbox.com/li\nve', false],
    ['javascript:alert(1)', false],
    ['file:///etc/passwd', false],
    ['not a url', false],
    [null, false],
    [42, false],
  ])('%j → %s', (address, expected) => {
    expect(isOpenableUrl(address)).toBe(expected);
  });

  it('only a checked address reaches the shell\'s opener', async () => {
    const { shell } = installFakeShell();
    await expect(openCheckedUrl('https://evil.example/')).rejects.toThrow();
    await openCheckedUrl('https://www.xbox.com/live');
    expect(shell.openUrl).toHaveBeenCalledExactlyOnceWith('https://www.xbox.com/live');
  });
});
