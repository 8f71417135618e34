class FileResult: pass
class ToolNotFound(Exception): pass
def process_files(): pass
