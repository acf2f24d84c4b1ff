import { Component, type ReactNode } from 'react';
import type { LauncherError } from '../lib/types';
import { ErrorNotice } from './ErrorNotice';

interface State {
  failure?: LauncherError;
}

function describe(error: unknown): LauncherError {
  return {
    code: 'UNEXPECTED',
    message: 'Не удалось показать страницу',
    detail: error instanceof Error ? error.message : String(error),
    recommendation: 'Откройте другой раздел или перезапустите лаунчер.',
    retryable: true,
  };
}

/** Keeps a failing page from blanking the whole launcher: the frame stays usable. */
export class PageBoundary extends Component<{ children: ReactNode }, State> {
  state: State = {};

  static getDerivedStateFromError(error: unknown): State {
    return { failure: describe(error) };
  }

  render() {
    const { failure } = this.state;
    if (failure) return <ErrorNotice error={failure} onClose={() => this.setState({ failure: undefined })} />;
    return this.props.children;
  }
}
